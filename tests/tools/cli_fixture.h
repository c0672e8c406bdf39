// orbtool run as a user runs it: a command line in a fresh directory, its
// stdout, stderr and exit code; tables of cases compare all three.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace orb::test {

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "orbtool is not built";
  }
  // `orbtool ARGS` in the test's directory, stdout and stderr apart.
  Result run(const std::string& args) {
    const std::string cmd = "cd '" + dir_.path().string() + "' && ORB_CLI_TEST=xyz '" + tool_ + "' " + args + " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir_.file("out.txt"));
    r.err = slurp(dir_.file("err.txt"));
    return r;
  }
  std::string sh(const std::string& command) {
    const std::string cmd = "cd '" + dir_.path().string() + "' && " + command + " >out.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << command << ": " << slurp(dir_.file("out.txt"));
    return slurp(dir_.file("out.txt"));
  }
  static bool hasPython(const char* module) {
    return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null").c_str()) == 0;
  }

  TempDir dir_;
  std::string tool_;
};

struct Case {
  const char* args;
  int code;
  const char* out;  // the whole of stdout, or nullptr for "anything"
  const char* err;  // a part of stderr ("" for an empty stderr)
};

inline void expectCase(const Case& c, const Result& r) {
  SCOPED_TRACE(c.args);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  if (c.out) {
    EXPECT_EQ(r.out, c.out);
  }
  if (*c.err == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace orb::test

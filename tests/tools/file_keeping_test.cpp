// Rewritten files keep who may read them: every command that rewrites a
// table, memo or index file through a temporary file leaves it with its
// owner, group and mode, the temporary file has that mode from its first
// byte (also when the rewrite is killed), and a rewrite through a link
// rewrites the file the link leads to and leaves the link as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/io/file_io.h"
#include "startup/startup.h"
#include "temp_dir.h"
#include "test_io.h"

namespace orb::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOwner = 12345;
constexpr gid_t kGroup = 23456;
const char* const kFiles[] = {"T.DBF", "T.OBT", "T.OBX", "C.CMP", "E.DAT", "X.DBF", "X.OBT"};

// The commands that rewrite a file, each in a state where it does: encrypt
// before decrypt; the targets of compress, expand and copy exist.
const char* const kRewrites[] = {
    "encrypt T --password-env ORB_PW", "decrypt T --password-env ORB_PW", "memo-pack T", "reindex T", "pack T",
    "compress T.DBF C.CMP", "expand C.CMP E.DAT", "copy T X --force",
};

class FileKeeping : public ::testing::Test {
 protected:
  TempDir dir;
  std::string output;

  int run(const std::string& in, const std::string& args) {
    const std::string out = dir.file("out.txt");
    const std::string line = "cd '" + in + "' && ORB_PW=Zq9kRit '" + ORBTOOL_PATH + "' " + args + " >'" + out +
                             "' 2>&1";
    const int status = std::system(line.c_str());
    const auto b = readFileBytes(out);
    output.assign(b.begin(), b.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // T (NAME C 10, NOTES M) with three records, a rewritten memo and tag NAME.
  void makeTable(const std::string& in) {
    fs::create_directories(in);
    ASSERT_EQ(run(in, "create T NAME:C:10 NOTES:M"), 0) << output;
    ASSERT_EQ(run(in, "append T --count 3 NAME='\"Ann\"' NOTES='\"first notes\"'"), 0) << output;
    ASSERT_EQ(run(in, "replace T --recno 2 NOTES='REPLICATE(\"x\", 300)'"), 0) << output;
    ASSERT_EQ(run(in, "index T --tag NAME --on NAME"), 0) << output;
    ASSERT_EQ(run(in, "compress T.DBF C.CMP"), 0) << output;
    ASSERT_EQ(run(in, "expand C.CMP E.DAT"), 0) << output;
    ASSERT_EQ(run(in, "copy T X"), 0) << output;
  }
  // Names in a folder other than the table's files (left temporary files).
  static std::vector<std::string> strays(const std::string& in) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(in)) {
      const std::string n = e.path().filename().string();
      if (std::find(std::begin(kFiles), std::end(kFiles), n) == std::end(kFiles) && n != "out.txt") out.push_back(n);
    }
    return out;
  }
};

TEST_F(FileKeeping, EveryRewriteKeepsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  makeTable(dir.path().string());
  for (const char* f : kFiles) {
    ASSERT_EQ(::chown(dir.file(f).c_str(), kOwner, kGroup), 0) << f;
    ASSERT_EQ(::chmod(dir.file(f).c_str(), 0600), 0) << f;
  }
  for (const char* command : kRewrites) {
    SCOPED_TRACE(command);
    ASSERT_EQ(run(dir.path().string(), command), 0) << output;
    for (const char* f : kFiles) {
      struct stat st;
      ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_uid, kOwner) << f;
      EXPECT_EQ(st.st_gid, kGroup) << f;
      EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
    EXPECT_EQ(strays(dir.path().string()), std::vector<std::string>{});
  }
}

TEST_F(FileKeeping, AKilledRewriteLeavesItsTemporaryFileAsPrivateAsTheTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  makeTable(dir.path().string());
  ASSERT_EQ(run(dir.path().string(), "encrypt T --password-env ORB_PW"), 0) << output;
  ASSERT_EQ(::chown(dir.file("T.DBF").c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(dir.file("T.DBF").c_str(), 0600), 0);
  const auto enciphered = readFileBytes(dir.file("T.DBF"));
  // The decryption is killed when its plain copy is complete, just before
  // the copy takes the table's place.
  ASSERT_TRUE(orb::startup());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedCwd cwd(dir.path());
    if (db::useArea("ORBOBX", "T", "", false, false) != 0) ::_exit(2);
    Value out;
    std::vector<Value> args{Value::string("Zq9kRit")};
    fileio::setFaultHook([](fileio::FaultPoint p, fileio::Handle) -> int {
      if (p == fileio::FaultPoint::kRename) ::raise(SIGKILL);
      return 0;
    });
    (void)callFunction("OB_DBFDECR", args, out);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(readFileBytes(dir.file("T.DBF")), enciphered);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("T.$DB").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const auto plain = readFileBytes(dir.file("T.$DB"));
  EXPECT_NE(std::string(plain.begin(), plain.end()).find("Ann"), std::string::npos);
}

TEST_F(FileKeeping, EveryRewriteThroughALinkRewritesTheFileItLeadsTo) {
  const std::string real = dir.file("real"), links = dir.file("links");
  makeTable(real);
  fs::create_directories(links);
  for (const char* f : kFiles) fs::create_symlink(fs::path(real) / f, fs::path(links) / f);
  for (const char* command : kRewrites) {
    SCOPED_TRACE(command);
    std::vector<std::vector<std::uint8_t>> before;
    for (const char* f : kFiles) before.push_back(readFileBytes(fs::path(real) / f));
    ASSERT_EQ(run(links, command), 0) << output;
    for (const char* f : kFiles) {
      const fs::path link = fs::path(links) / f;
      ASSERT_TRUE(fs::is_symlink(link)) << f;
      EXPECT_EQ(fs::read_symlink(link), fs::path(real) / f);
    }
    EXPECT_EQ(strays(real), std::vector<std::string>{});
    EXPECT_EQ(strays(links), std::vector<std::string>{});
    const std::string cmd = command;
    if (cmd.rfind("encrypt", 0) == 0) EXPECT_EQ(readFileBytes(fs::path(real) / "T.DBF")[0], 0xE6);
    if (cmd.rfind("decrypt", 0) == 0) EXPECT_EQ(readFileBytes(fs::path(real) / "T.DBF")[0], 0xE5);
    if (cmd.rfind("memo-pack", 0) == 0) EXPECT_LT(readFileBytes(fs::path(real) / "T.OBT").size(), before[1].size());
  }
  ASSERT_EQ(run(links, "dump T --csv"), 0) << output;
  EXPECT_NE(output.find("2,F,Ann,"), std::string::npos) << output;
  ASSERT_EQ(run(links, "check T"), 0) << output;
}

}  // namespace
}  // namespace orb::test

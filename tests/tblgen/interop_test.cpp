// An independent DBF reader (python3-dbfread) reads the generated tables and
// the memo texts of their DBT and FPT files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// Each row becomes one line of values joined by '|'. Value 6 is a date, and isoformat() prints it
// as YYYY-MM-DD, which the test rebuilds from the stored digits. A byte outside ASCII raises an
// error, so the script exits with a non-zero code.
constexpr const char* kReader = R"(import sys
from dbfread import DBF
for rec in DBF(sys.argv[1], encoding='ascii', char_decode_errors='strict'):
    v = list(rec.values())
    v[6] = v[6].isoformat()
    print('|'.join(str(x) for x in v))
)";

bool haveDbfread() { return std::system("/usr/bin/python3 -c 'import dbfread' >/dev/null 2>&1") == 0; }

std::vector<std::string> readWithDbfread(const orb::test::TempDir& dir, const std::string& table) {
  {
    // The stream is a temporary that dies at the semicolon, so the script is flushed and closed
    // before python opens it.
    std::ofstream(dir.file("reader.py")) << kReader;
  }
  // EXPECT lets the function go on after a failed command; the caller's check of the row count
  // then stops the test.
  const std::string cmd = "cd '" + dir.path().string() + "' && /usr/bin/python3 reader.py " + table + " > rows.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> rows;
  std::istringstream in(readFile(dir.file("rows.txt")));
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// Empty parts are kept: "a||b" gives "a", "" and "b". A string without a bar comes back as one
// part.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t bar; (bar = s.find('|', from)) != std::string::npos; from = bar + 1) parts.push_back(s.substr(from, bar - from));
  parts.push_back(s.substr(from));
  return parts;
}

TEST(TblgenInterop, DbfreadReadsTablesAndMemoTexts) {
  if (!haveDbfread()) GTEST_SKIP() << "python3-dbfread is not installed (import dbfread failed)";
  constexpr std::uint32_t kCount = 500;
  // The last option doubles as the label, and the label picks the table name below, so "/fMEMO16"
  // has to stay last in its list. The empty list is the run without options.
  for (const std::vector<std::string>& opts : {std::vector<std::string>{"/d2"}, {}, {"/d4", "/mD"}, {"/mF"},
                                                 {"/mF:16", "/fMEMO16"}, {"/mF:1024"}}) {
    const std::string label = opts.empty() ? "plain" : opts.back();
    SCOPED_TRACE(label);
    orb::test::TempDir dir;
    std::vector<std::string> args{std::to_string(kCount)};
    args.insert(args.end(), opts.begin(), opts.end());
    ASSERT_EQ(runTblgen(dir.path(), args).exitCode, 0);
    const std::string name = label == "/fMEMO16" ? "MEMO16.DBF" : "TEST.DBF";
    const std::string table = readFile(dir.file(name));
    const std::vector<std::string> rows = readWithDbfread(dir, name);
    ASSERT_EQ(rows.size(), kCount);
    for (std::uint32_t k = 1; k <= kCount; ++k) {
      SCOPED_TRACE(k);
      const std::string rec = recordOf(table, k);
      const std::vector<std::string> v = split(rows[k - 1]);
      ASSERT_EQ(v.size(), 11u) << rows[k - 1];
      EXPECT_EQ(v[0], rtrim(rec.substr(1, 20)));
      EXPECT_EQ(v[1], rtrim(rec.substr(21, 20)));
      EXPECT_EQ(v[2], rtrim(rec.substr(41, 30)));
      EXPECT_EQ(v[3], rtrim(rec.substr(71, 30)));
      EXPECT_EQ(v[4], rec.substr(101, 2));
      EXPECT_EQ(v[5], rec.substr(103, 10));
      EXPECT_EQ(v[6], rec.substr(113, 4) + "-" + rec.substr(117, 2) + "-" + rec.substr(119, 2));
      EXPECT_EQ(v[7], k % 2 ? "True" : "False");
      // Python prints an integer without padding, so the stored digits go through stoi first.
      EXPECT_EQ(v[8], std::to_string(std::stoi(rec.substr(122, 2))));
      // Compared as numbers because the texts can differ: a stored "123.40" is printed as 123.4.
      EXPECT_DOUBLE_EQ(std::strtod(v[9].c_str(), nullptr), std::strtod(rec.substr(124, 6).c_str(), nullptr));
      EXPECT_EQ(v[10], "This is a test for record " + std::to_string(k));
    }
  }
}

}  // namespace
}  // namespace orb::tblgen::test

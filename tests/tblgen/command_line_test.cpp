// The command line: usage text, options, file names, console output.
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// Runs the generator as a separate program in a temporary directory and judges it from outside, by
// exit code, standard output, standard error, the names of the files left behind and their raw
// bytes. Most tests are tables of cases in which one argument list leads to one expected result,
// with a trace naming the case that fails. The banner goes to standard error even on success, so
// each expected error text starts with it. Expected sizes and offsets rest on a table header of 32
// bytes plus eleven 32-byte field descriptors, one closing byte, the records and one end mark.
const std::string kUsage =
    "\n\n    Usage:  Tblgen <nRecs> [options]"
    "\n    Where:  <nRecs> = Number of records to add to the DBF file."
    "\n  Options:  /d  = Make SALARY field use <n> decimal places.  ( Ex: /d3 )."
    "\n                  The specified value can be from 1-4.  The default is 2."
    "\n            /e  = Encrypt the DBF with password.  Ex:  /ePASSWORD."
    "\n            /f  = Optional DBF file name to create.  Ex:  /fBOGUS.  The"
    "\n                  default data file name is TEST."
    "\n            /mD = Include MEMO field using DBT format."
    "\n            /mF = Include MEMO field using FPT format.  An optional memo"
    "\n                  block size can also be set by immediately following the"
    "\n                  \"F\" with a colon followed by the desired block size."
    "\n                  Ex:  /mF:512 or /mF:16.  This value must be a multiple of"
    "\n                  16, between 16 and 1024.  The default value is 64."
    "\n            /mS = Include MEMO field using OBT format.  An optional memo"
    "\n                  block size can also be set as with the /mF switch (above).\n";

TEST(TblgenCommandLine, UsageWithoutARecordCount) {
  // The count has to come first and start with a digit, so an option ahead of it gives the usage
  // text even when a number follows. The first element spells out its type because the loop
  // deduces the list's type from it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/5"}, {"abc", "/mS"}, {"/mS", "5"}}) {
    orb::test::TempDir dir;
    const RunResult r = runTblgen(dir.path(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBanner + kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
}

TEST(TblgenCommandLine, MemoBlockSizeOutOfRangeIsRefusedBeforeAnyFile) {
  // The values sit just outside the range (8, 1025), lack a separator or a number, or are too
  // large for 32 bits. None may fall back to the default of 64, which applies only when nothing
  // follows the letter.
  for (const char* opt : {"/mF:8", "/mF:1025", "/mS512", "/mS:", "/mF:99999999999", "/MS:X16"}) {
    SCOPED_TRACE(opt);
    orb::test::TempDir dir;
    const RunResult r = runTblgen(dir.path(), {"5", opt});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBanner + "\n\nError: Invalid memo block size.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(filesIn(dir.path()).empty());
  }
}

TEST(TblgenCommandLine, MemoOptionsPickFormatAndBlockSize) {
  struct Case {
    std::vector<std::string> opts;
    std::string memoFile;
    std::uint32_t blockSize;  // from the header (FPT, OBT) or the layout (DBT)
  };
  // Sizes inside the range are rounded up to a multiple of 16: 17 becomes 32, and 1000 becomes 63
  // * 16 = 1008. An equals sign separates as well as a colon, an unknown format letter gives DBT,
  // and the last memo option replaces an earlier one together with its block size.
  const Case cases[] = {
      {{"/mF:17"}, "TEST.FPT", 32},         {{"/mF"}, "TEST.FPT", 64},
      {{"/mf:1024"}, "TEST.FPT", 1024},     {{"/mS=16"}, "TEST.OBT", 16},
      {{"/ms:1000"}, "TEST.OBT", 1008},     {{"/mX"}, "TEST.DBT", 512},
      {{"/mF:128", "/mD"}, "TEST.DBT", 512}, {{"/mD", "/mS:32"}, "TEST.OBT", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts.back());
    orb::test::TempDir dir;
    std::vector<std::string> args{"2"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    const RunResult r = runTblgen(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{"TEST.DBF", c.memoFile}));
    const std::string memo = readFile(dir.file(c.memoFile));
    const bool dbt = c.memoFile.ends_with("DBT");
    // The two headers hold the block size at the same offset, 4, but in opposite byte order:
    // big-endian in FPT, little-endian in OBT.
    const std::uint32_t size = dbt ? 512 : c.memoFile.ends_with("FPT") ? be32(memo, 4) : le32(memo, 4);
    EXPECT_EQ(size, c.blockSize);
    const std::string line = "\n  Memo block size used..: " + std::to_string(c.blockSize) + " bytes";
    // The console names a block size only for the two formats where it can be chosen; with DBT the
    // line must be absent.
    EXPECT_EQ(r.out.find(line) != std::string::npos, !dbt) << r.out;
  }
}

TEST(TblgenCommandLine, SalaryDecimals) {
  struct Case {
    std::vector<std::string> opts;
    unsigned decimals;
  };
  // Without the option salaries are whole numbers. With it, a missing, non-numeric or out-of-range
  // digit (0, 5) means 2, and the last of several options counts.
  const Case cases[] = {{{}, 0},      {{"/d"}, 2},  {{"/d0"}, 2},         {{"/d5"}, 2}, {{"/d3"}, 3},
                        {{"/D1"}, 1}, {{"/d4"}, 4}, {{"/dx"}, 2},         {{"/d1", "/d4"}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    orb::test::TempDir dir;
    std::vector<std::string> args{"400"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    ASSERT_EQ(runTblgen(dir.path(), args).exitCode, 0);
    const std::string table = readFile(dir.file("TEST.DBF"));
    // SALARY is the tenth field, so its descriptor follows the 32-byte file header and nine
    // others, at 320. Within it the name starts at 0, the width is at 16 and the decimals at 17.
    const std::size_t salaryDesc = 32 + 9 * 32;
    // The explicit length keeps the NUL in the expected string, so a longer name that merely
    // begins with SALARY would not match.
    ASSERT_EQ(table.substr(salaryDesc, 7), std::string("SALARY\0", 7));
    EXPECT_EQ(static_cast<unsigned>(table[salaryDesc + 16]), 6u);
    EXPECT_EQ(static_cast<unsigned>(table[salaryDesc + 17]), c.decimals);
    for (std::uint32_t k = 1; k <= 400; ++k) {
      const std::string salary = recordOf(table, k).substr(124, 6);
      if (c.decimals == 0) {
        ASSERT_EQ(salary.find('.'), std::string::npos);
        const long v = std::stol(salary);
        ASSERT_TRUE(v >= 2000 && v <= 150000 && v % 100 == 0) << salary;
      } else {
        // The field stays six characters wide whatever the decimals, so the point moves left as
        // they grow: with 2 decimals it is at index 3, with 4 at index 1.
        ASSERT_EQ(salary.find('.'), 5 - c.decimals) << salary;
      }
    }
  }
}

TEST(TblgenCommandLine, FileNames) {
  struct Case {
    std::vector<std::string> opts;
    std::set<std::string> files;
    std::string done;
  };
  // Names are upper-cased, and .DBF is added only when the name has no extension. The memo name is
  // cut at the first dot, so A.B.C pairs with A.FPT. The last name given wins, and unknown
  // arguments are ignored.
  const Case cases[] = {
      {{}, {"TEST.DBF"}, "TEST.DBF creation complete.\n"},
      {{"/fbogus", "/mD"}, {"BOGUS.DBF", "BOGUS.DBT"}, "BOGUS.DBF and BOGUS.DBT creation complete.\n"},
      {{"/mS", "/fDATA.TBL"}, {"DATA.TBL", "DATA.OBT"}, "DATA.TBL and DATA.OBT creation complete.\n"},
      {{"/Fdata.tbl"}, {"DATA.TBL"}, "DATA.TBL creation complete.\n"},
      {{"/fA.B.C", "/mF"}, {"A.B.C", "A.FPT"}, "A.B.C and A.FPT creation complete.\n"},
      {{"/fone", "/ftwo", "junk", "/q"}, {"TWO.DBF"}, "TWO.DBF creation complete.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    orb::test::TempDir dir;
    std::vector<std::string> args{"3"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    const RunResult r = runTblgen(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path()), c.files);
    EXPECT_TRUE(r.out.ends_with("\n\n" + c.done)) << r.out;
  }
}

TEST(TblgenCommandLine, ConsoleOutputAndProgress) {
  orb::test::TempDir dir;
  const RunResult r = runTblgen(dir.path(), {"700x", "/mS", "/eKey"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, kBanner);
  // The count is read up to its first non-digit, so 700x means 700. The required space is 386 for
  // the table's fixed part, 512 for the memo header and 700 * (140 + 64) for the records, 143698
  // in all.
  EXPECT_EQ(r.out,
            "\n\n  Disk Space Required...: 143698 bytes"
            "\n  Disk Space Available..: 1000000000000 bytes"
            "\n  Memo block size used..: 64 bytes"
            "\n  DBF encryption........: enabled"
            "\n\nAdding 700 records: 325\b\b\b650\b\b\b700"
            "\n\nTEST.DBF and TEST.OBT creation complete.\n");

  // Progress appears at each multiple of 325, followed by three backspaces that let the next
  // figure overwrite it. The total is printed at the end in any case, so exactly 325 records show
  // the number twice.
  for (const auto& [count, shown] : {std::pair<const char*, std::string>{"0", "0"},
                                      {"99", "99"},
                                      {"325", "325\b\b\b325"},
                                      {"1000", "325\b\b\b650\b\b\b975\b\b\b1000"}}) {
    orb::test::TempDir d;
    const RunResult small = runTblgen(d.path(), {count});
    EXPECT_NE(small.out.find(std::string("\n\nAdding ") + count + " records: " + shown + "\n\nTEST.DBF creation"),
              std::string::npos)
        << small.out;
  }
}

TEST(TblgenCommandLine, ZeroRecordsWritesHeaderAndEndMark) {
  orb::test::TempDir dir;
  ASSERT_EQ(runTblgen(dir.path(), {"0", "/mD"}).exitCode, 0);
  const std::string table = readFile(dir.file("TEST.DBF"));
  // With no records the table is 32 + 11 * 32 = 384 bytes of header and descriptors, then the
  // header's closing byte 0x0D and the end mark 0x1A.
  ASSERT_EQ(table.size(), 386u);
  EXPECT_EQ(le32(table, 4), 0u);
  EXPECT_EQ(table.substr(384), "\x0D\x1A");
  const std::string memo = readFile(dir.file("TEST.DBT"));
  ASSERT_EQ(memo.size(), 512u);
  // The memo file is its 512-byte header block alone, and the first four bytes name block 1 as the
  // next free one.
  EXPECT_EQ(le32(memo, 0), 1u);
}

TEST(TblgenCommandLine, PasswordKeepsItsCaseAndOptionLetterDoesNot) {
  orb::test::TempDir lower, upper, caps;
  ASSERT_EQ(runTblgen(lower.path(), {"50", "/ePassWd"}).exitCode, 0);
  ASSERT_EQ(runTblgen(upper.path(), {"50", "/EPassWd"}).exitCode, 0);
  ASSERT_EQ(runTblgen(caps.path(), {"50", "/ePASSWD"}).exitCode, 0);
  const std::string a = readFile(lower.file("TEST.DBF"));
  // Whole files from two separate runs are compared, so this also needs the generated data to be
  // the same every time.
  EXPECT_EQ(a, readFile(upper.file("TEST.DBF")));
  // Records start at byte 385. Comparing from there shows that the password's case changes the
  // record bytes themselves, not just something in the header.
  EXPECT_NE(a.substr(385), readFile(caps.file("TEST.DBF")).substr(385));
}

}  // namespace
}  // namespace orb::tblgen::test

namespace orb::tblgen::test {
namespace {

TEST(TblgenCommandLine, FileErrorsReportTheirStep) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t limit;
    std::string message;
  };
  // Each byte limit lets the writing reach a certain step and fail there. For ten plain records,
  // 20 cuts the 32-byte header, 100 the third descriptor (96 to 128), 1000 the fourth record (985
  // to 1185), and 2385 leaves no room for the last byte of 2386. The numbers after a memo file's
  // name tell its steps apart.
  const Case cases[] = {
      {{"10", "/mF"}, 0, "\n\nError writing TEST.FPT : 1\n"},
      {{"10", "/mF"}, 4, "\n\nError writing TEST.FPT : 2\n"},
      {{"10", "/mS:1024"}, 100, "\n\nError writing TEST.OBT : 3\n"},
      {{"10", "/mD"}, 2000, "\n\nError writing TEST.DBT : 4\n"},
      {{"10"}, 20, "\n\nError writing DBF header.\n"},
      {{"10"}, 100, "\n\nError writing field.\n"},
      {{"10"}, 1000, "\n\nError writing record.\n"},
      {{"10"}, 2385, "\n\nError writing tail.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    orb::test::TempDir dir;
    const RunResult r = runTblgen(dir.path(), c.args, RunEnv::fileLimit(c.limit));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kBanner + c.message);
    EXPECT_EQ(r.out.find("creation complete"), std::string::npos);
  }

  // Failing to create a file has its own messages. The directory part of the name is upper-cased
  // too, and it is not created when absent.
  orb::test::TempDir dir;
  RunResult r = runTblgen(dir.path(), {"1", "/fmissing/x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kBanner + "\n\nError creating MISSING/X.DBF.\n");
  // A directory that already has the memo file's name makes creating that file fail, even for a
  // privileged user.
  std::filesystem::create_directory(dir.path() / "TEST.DBT");
  r = runTblgen(dir.path(), {"1", "/mD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kBanner + "\n\nError creating TEST.DBT.\n");
}

}  // namespace
}  // namespace orb::tblgen::test

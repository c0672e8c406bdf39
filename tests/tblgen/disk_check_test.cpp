// The disk check: what it requires, what it sees, and the refusal.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "temp_dir.h"
#include "tblgen_runner.h"

namespace orb::tblgen::test {
namespace {

// Compares the two disk figures printed on the console with the real file sizes, with a simulated
// amount of free space and with the file system itself. Each figure is found by its label and read
// up to the first non-digit; a missing label gives 0. The refusal cases also run the generator
// again with the record count it suggested.
std::uint64_t figure(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return 0;
  return std::stoull(out.substr(at + label.size()));
}
const std::string kRequired = "\n\n  Disk Space Required...: ";
const std::string kAvailable = "\n  Disk Space Available..: ";

TEST(TblgenDiskCheck, RequiredEqualsTheBytesWritten) {
  for (const char* opt : {"/d", "/mD", "/mF:16", "/mS:48", "/mF:1024"}) {
    SCOPED_TRACE(opt);
    orb::test::TempDir dir;
    const RunResult r = runTblgen(dir.path(), {"37", opt});
    ASSERT_EQ(r.exitCode, 0);
    std::uintmax_t written = 0;
    // The sum takes in the memo file as well. With /mS:48 its header fills whole blocks, 11 * 48 =
    // 528 bytes, so 37 records need 386 + 528 + 37 * 188 = 7870.
    for (const std::string& name : filesIn(dir.path())) written += std::filesystem::file_size(dir.file(name));
    EXPECT_EQ(figure(r.out, kRequired), written);
  }
}

TEST(TblgenDiskCheck, EqualSpaceIsShortAndTellsTheMaximum) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t available;
    bool fits;
    std::uint64_t maximum;
  };
  // Plain: 200 bytes a record, 386 fixed. /mS:48: 140 + 48 a record,
  // 386 + 528 fixed. /mD: 140 + 512 a record, 386 + 512 fixed.
  const Case cases[] = {
      {{"10"}, 2386, false, 9},           {{"10"}, 2387, true, 0},
      {{"10"}, 386, false, 0},            {{"10"}, 100, false, 0},
      {{"10"}, 587, false, 1},            {{"10", "/mS:48"}, 914 + 1880, false, 9},
      {{"10", "/mS:48"}, 914 + 1881, true, 0}, {{"3", "/mD"}, 898 + 1955, false, 2},
      {{"3", "/mD"}, 898 + 1956, false, 2}, {{"3", "/mD"}, 898 + 1957, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.available);
    orb::test::TempDir dir;
    const RunResult r = runTblgen(dir.path(), c.args, RunEnv::freeSpace(c.available));
    EXPECT_EQ(figure(r.out, kAvailable), c.available);
    if (c.fits) {
      EXPECT_EQ(r.exitCode, 0);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    EXPECT_EQ(r.err, kBanner + "\a\n\nError: Insufficient disk space!\n       There is enough room for " +
                         std::to_string(c.maximum) + " records maximum.\n");
    // Standard output must stop after the figures, with no line about adding records.
    EXPECT_TRUE(r.out.ends_with(" bytes")) << r.out;
    // The maximum itself passes the check.
    if (c.maximum > 0) {
      std::vector<std::string> args = c.args;
      args[0] = std::to_string(c.maximum);
      orb::test::TempDir again;
      EXPECT_EQ(runTblgen(again.path(), args, RunEnv::freeSpace(c.available)).exitCode, 0);
    }
  }
}

TEST(TblgenDiskCheck, AvailableComesFromTheCurrentDirectorysFileSystem) {
  orb::test::TempDir dir;
  const RunResult r = runTblgen(dir.path(), {"1"}, RunEnv::realDisk());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct statvfs fs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Multiplying as
  // doubles avoids integer overflow.
  const double expected = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
  const double seen = static_cast<double>(figure(r.out, kAvailable));
  EXPECT_GT(seen, 0);
  EXPECT_NEAR(seen, expected, expected * 0.05 + 1e8);  // others write to the same disk meanwhile
}

}  // namespace
}  // namespace orb::tblgen::test

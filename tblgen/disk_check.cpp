/*
 * Sizes a run from its settings as a fixed part plus an equal share per record, and finds the
 * space available. requiredBytes and maxRecords build on the same two helpers, so a count taken
 * from one agrees with the check made on the other.
 */
#include "tblgen/disk_check.h"

#include <cstdlib>
#include <sys/statvfs.h>

namespace orb::tblgen {
namespace {

std::uint64_t fixedBytes(const Settings& s) { return kTableFixedBytes + s.memoHeaderBytes(); }

std::uint64_t bytesPerRecord(const Settings& s) {
  std::uint64_t share = s.recordLength();
  if (s.hasMemo()) share += static_cast<std::uint64_t>(s.memoBlockSize) * s.blocksPerRecord();
  return share;
}

}  // namespace

std::uint64_t requiredBytes(const Settings& s) { return s.recordCount * bytesPerRecord(s) + fixedBytes(s); }

std::uint64_t availableBytes() {
  if (const char* forced = std::getenv("ORB_TBLGEN_FREE_BYTES"); forced && *forced) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(forced, &end, 10);
    if (end && *end == '\0') return v;
  }
  struct statvfs fs {};
  if (::statvfs(".", &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::uint64_t maxRecords(const Settings& s, std::uint64_t available) {
  // Passing needs count * share + fixed < available, that is
  // count * share <= available - fixed - 1.
  const std::uint64_t fixed = fixedBytes(s);
  // Keeps the unsigned subtraction below from wrapping round.
  if (available <= fixed) return 0;
  // With 1000 fixed bytes, 100 per record and 1200 available, 199 / 100 gives 1; two records would
  // need all 1200.
  return (available - fixed - 1) / bytesPerRecord(s);
}

}  // namespace orb::tblgen

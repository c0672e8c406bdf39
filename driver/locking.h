// Locks between processes sharing a table: byte-range locks on fixed regions
// far beyond any real data, so a lock never hinders reading or writing.
//
//   lock          file    offset           length         retry
//   record r      table   1,000,000,000+r  1              single attempt
//   whole file    table   1,000,000,001    1,000,000,000  single attempt
//   header        table   1,000,000,000    1              blocking
//   memo header   memo    1,000,000,000    1              blocking
//   index read    index   999,999,999      1              blocking (ORBOBX, DBFNTX)
//   index write   index   999,999,998      2              blocking (ORBOBX, DBFNTX)
//
// The whole-file region covers every record region, so a file lock and the
// record locks of another process exclude each other; the header region (the
// place record 0 would have) stays independent. The index write region holds
// the read region, so a writer excludes readers and other writers.
// A table opened exclusively takes no locks: every request is granted.
//
// persistent: the regions are a protocol between processes; changing them
// breaks coexistence with every other program sharing the files.
#pragma once

#include <cstdint>

#include "host/io/file_io.h"

namespace orb::driver {

inline constexpr std::uint32_t kMemoLockOffset = 1000000000u;
// The index lock regions of every index file (OBX and NTX alike).
inline constexpr std::uint32_t kIndexReadOffset = 999999999u, kIndexReadLength = 1;
inline constexpr std::uint32_t kIndexWriteOffset = 999999998u, kIndexWriteLength = 2;

// One attempt: refused only on a lock violation; success and every other
// error count as granted (the error is kept as the last DOS error).
bool lockPrimitive(fileio::Handle h, std::uint32_t offset, std::uint32_t length);
void unlockRegion(fileio::Handle h, std::uint32_t offset, std::uint32_t length);
// Repeats the attempt, idling between tries, until granted.
bool blockingLock(fileio::Handle h, std::uint32_t offset, std::uint32_t length);

}  // namespace orb::driver

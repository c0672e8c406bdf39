/*
 * Gives the layers above bulk access to a table's records, a hook for shared appends and a way to
 * cut the file behind its last record. A scan writes cached blocks back first, because its block
 * reads bypass the cache and would miss changes still held there. Plain tables are read in large
 * blocks, while the rest go through goTo one record at a time. The append hook is a single pointer
 * for the whole process, null until it is set.
 */
#include "driver/table_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "host/io/block_cache.h"
#include "host/rdd/workarea.h"

namespace orb::driver {
namespace {
constexpr std::size_t kReadBlock = 128u << 10;  // the bulk reader's block
SharedAppendCheck gSharedAppendCheck = nullptr;
}  // namespace

void setSharedAppendCheck(SharedAppendCheck check) { gSharedAppendCheck = check; }
SharedAppendCheck sharedAppendCheck() { return gSharedAppendCheck; }

bool scanGivesStoredBytes(const WorkArea* a) {
  // The length limits protect the block arithmetic in scanRecords: a length of 0 would divide by
  // zero, and a record larger than the block would give 0 records per block.
  return !a->encryptionOn && a->recordLength > 0 && a->recordLength <= kReadBlock;
}

// Returns true on success, unlike the overload with a drop argument, which returns an ErrCode
// where 0 is success. Passing false keeps the blocks cached.
bool writeBackTable(WorkArea* a) { return BlockCache::global().flushFile(a->tableHandle, false); }

ScanResult scanRecords(WorkArea* a, bool loadRecord, const RecordVisitor& visit) {
  if (!writeBackTable(a)) return ScanResult::kWriteBackFailed;
  if (a->recordCount == 0) return ScanResult::kDone;
  if (!scanGivesStoredBytes(a)) {
    for (std::uint32_t r = 1; r <= a->recordCount; ++r) {
      if (goTo(a, r) != 0) return ScanResult::kMoveFailed;
      if (!visit(r, a->recordBuffer.data())) return ScanResult::kStopped;
    }
    return ScanResult::kDone;
  }
  // A block holds whole records only, so none straddles two reads: at 100 bytes per record it
  // takes 1310 records in 131000 bytes.
  const std::uint32_t perBlock = static_cast<std::uint32_t>(kReadBlock / a->recordLength);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(perBlock) * a->recordLength);
  if (loadRecord && a->recordBuffer.size() < a->recordLength) a->recordBuffer.resize(a->recordLength);
  ScanResult result = ScanResult::kDone;
  for (std::uint32_t r = 1; r <= a->recordCount && result == ScanResult::kDone;) {
    // The last block is cut to what remains: with 3000 such records the third block starts at 2621
    // and takes 380.
    std::uint32_t n = std::min(perBlock, a->recordCount - r + 1);
    const std::uint64_t off = a->headerLength + static_cast<std::uint64_t>(r - 1) * a->recordLength;
    const std::int64_t got = fileio::readAt(a->tableHandle, off, block.data(), n * a->recordLength);
    // The division drops an incomplete record at the end of a read. A short read with some whole
    // records still counts, and the next pass continues behind them.
    n = got < 0 ? 0 : static_cast<std::uint32_t>(got / a->recordLength);
    // A file shorter than the count: what could be read is not the table.
    if (n == 0) result = ScanResult::kShortFile;
    // r advances together with i, so the outer loop resumes at the first record not yet visited.
    for (std::uint32_t i = 0; i < n; ++i, ++r) {
      const std::uint8_t* record = block.data() + static_cast<std::size_t>(i) * a->recordLength;
      if (loadRecord) {
        std::memcpy(a->recordBuffer.data(), record, a->recordLength);
        a->recordNumber = r;
        a->isPositioned = 1;
        a->bufferValid = 1;
        a->isDeleted = isDeletedByte(record[0]);
      }
      if (!visit(r, record)) {
        result = ScanResult::kStopped;
        break;
      }
    }
  }
  // This also runs after a stop or a short file, so a caller that needs a particular record must
  // move there itself.
  if (loadRecord) {
    a->recordNumber = a->recordCount + 1;
    a->isPositioned = 0;
    a->bufferValid = 0;
  }
  return result;
}

// A shared table or a closed handle is left alone and counts as success. With a 97-byte header and
// 10 records of 50 bytes, the file is cut to 598 bytes.
ErrCode cutAfterRecords(WorkArea* a) {
  if (a->isShared || a->tableHandle == fileio::kInvalidHandle) return kSuccess;
  // Cached blocks may reach past the new end: write them and forget them.
  const std::uint64_t end = a->headerLength + static_cast<std::uint64_t>(a->recordCount) * a->recordLength + 1;
  // The flush comes first and a failure there skips the cut; a dirty block written later could
  // lengthen the file again.
  if (BlockCache::global().flushFile(a->tableHandle, true) && fileio::truncate(a->tableHandle, end)) return kSuccess;
  raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, a->fileName);
  return kFailure;
}

}  // namespace orb::driver

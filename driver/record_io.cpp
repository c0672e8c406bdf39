// Moving records and the header between the table file and the work area.
//
// Shared mode: every record read or write is one positioned system call, so
// other processes see changes at once; the one exception is a read-only
// area walking forward record by record, which reads the next records in
// one piece of at least 64 KiB (a record it holds a lock on, or that the
// walk reaches out of turn, is read alone, exactly). Exclusive mode: records go through the
// host's 1024-byte block cache (no system call per record); the header is
// written directly and the cache told about it.
#include <algorithm>
#include <cstring>

#include "crypt/table_cipher.h"
#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/memo_interface.h"
#include "driver/vfp_format.h"
#include "driver/vfp_table.h"
#include "host/io/block_cache.h"
#include "host/core/text.h"

namespace orb::driver {
namespace {

std::vector<std::uint8_t>& scratch() {
  static std::vector<std::uint8_t> s;
  return s;
}

crypt::Key keyOf(const WorkArea* a) {
  crypt::Key k;
  std::memcpy(k.data(), a->areaPassword, k.size());
  return k;
}

std::uint64_t positionOf(const WorkArea* a, std::uint32_t record) {
  return static_cast<std::uint64_t>(a->headerLength) +
         static_cast<std::uint64_t>(record - 1) * a->recordLength;
}

constexpr std::uint32_t kWindowBytes = 64 * 1024;

// Reads record `a->recordNumber` as stored into `target` (len bytes); false
// on a short read.
bool readStored(WorkArea* a, std::uint8_t* target, std::uint32_t len) {
  const std::uint32_t r = a->recordNumber;
  const std::uint64_t pos = positionOf(a, r);
  if (!a->isShared) return BlockCache::global().read(a->tableHandle, pos, target, len) == static_cast<std::int64_t>(len);
  const bool walking = r == a->lastRecordRead + 1;
  a->lastRecordRead = r;
  const bool windowed = a->isReadOnly && walking && !a->fileLocked && !isRecordLocked(a, r);
  if (!windowed) {
    a->readWindowCount = 0;
    return fileio::readAt(a->tableHandle, pos, target, len) == static_cast<std::int64_t>(len);
  }
  if (r < a->readWindowFirst || r - a->readWindowFirst >= a->readWindowCount) {
    const std::uint32_t want = std::min(std::max<std::uint32_t>(kWindowBytes / len, 1), a->recordCount - r + 1);
    a->readWindow.resize(static_cast<std::size_t>(want) * len);
    const std::int64_t got = fileio::readAt(a->tableHandle, pos, a->readWindow.data(), want * len);
    a->readWindowFirst = r;
    a->readWindowCount = got < 0 ? 0 : static_cast<std::uint32_t>(got / len);
    if (a->readWindowCount == 0) return false;
  }
  std::memcpy(target, a->readWindow.data() + static_cast<std::size_t>(r - a->readWindowFirst) * len, len);
  return true;
}

}  // namespace

std::vector<std::uint8_t>& cipherScratch(std::size_t n) {
  auto& s = scratch();
  if (s.size() < n) {
    std::vector<std::uint8_t> grown(n);
    s.swap(grown);
  }
  return s;
}

ErrCode readRecord(WorkArea* a) {
  if (a->isEof || a->recordNumber > a->recordCount || a->recordNumber == 0) {
    a->bufferValid = 1;
    a->isEof = 1;
    return 0;
  }
  const std::uint32_t len = a->recordLength;
  if (a->recordBuffer.size() < len) a->recordBuffer.resize(len, ' ');
  std::uint8_t* target = a->encryptionOn ? cipherScratch(len).data() : a->recordBuffer.data();
  if (!readStored(a, target, len)) {
    a->bufferValid = 0;
    raiseError(a, kErrRead, gen::kRead, fileio::lastDosError(), 0, lastFileName());
    return kFailure;
  }
  if (a->encryptionOn) {
    std::uint8_t* buf = a->recordBuffer.data();
    buf[0] = target[0];
    if (isEncipheredByte(target[0])) crypt::decipher(target + 1, buf + 1, keyOf(a), len - 1);
    else std::memcpy(buf + 1, target + 1, len - 1);
  }
  a->isPositioned = 1;
  a->bufferValid = 1;
  a->isDeleted = isDeletedByte(a->recordBuffer[0]) ? 1 : 0;
  return 0;
}

ErrCode writeRecord(WorkArea* a) {
  const std::uint32_t len = a->recordLength;
  const std::uint8_t* source = a->recordBuffer.data();
  if (a->encryptionOn) {
    std::uint8_t* buf = a->recordBuffer.data();
    buf[0] = static_cast<std::uint8_t>(a->isDeleted ? kDeletedEnciphered : kLiveEnciphered);
    std::uint8_t* s = cipherScratch(len).data();
    s[0] = buf[0];
    crypt::encipher(buf + 1, s + 1, keyOf(a), len - 1);
    source = s;
  }
  const std::uint64_t pos = positionOf(a, a->recordNumber);
  bool ok;
  if (a->isShared) ok = fileio::writeAt(a->tableHandle, pos, source, len) == static_cast<std::int64_t>(len);
  else ok = BlockCache::global().write(a->tableHandle, pos, source, len);
  if (!ok) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    return kFailure;
  }
  return 0;
}

ErrCode readHeader(WorkArea* a) {
  const std::int64_t got = fileio::readAt(a->tableHandle, 0, a->header, kHeaderSize);
  const MemoInterface& memo = memoOf(a);
  if (got < 0) {
    raiseError(a, kErrCorrupt, gen::kCorruption, fileio::lastDosError(), 0, lastFileName());
    return kFailure;
  }
  if (got != kHeaderSize) {
    // Read whole, and too short for a table: some other file, named so.
    raiseDescribed(a, kSeverityError, kErrCorrupt, gen::kCorruption,
                   "not a table: the file holds " + std::to_string(got) + " bytes, fewer than a table header's 32",
                   lastFileName());
    return kFailure;
  }
  // A version byte no driver here reads is another kind of file, not a
  // damaged one: the refusal says so.
  if (!memo.versionOk(a)) {
    raiseDescribed(a, kSeverityError, kErrVersion, gen::kUnsupported, vfp::versionRefusal(a->header[kHdrVersion]),
                   lastFileName());
    return kFailure;
  }
  a->recordLength = getU16(a->header + kHdrRecordLength);
  a->headerLength = getU16(a->header + kHdrHeaderLength);
  a->recordCount = getU32(a->header + kHdrRecordCount);
  return 0;
}

ErrCode writeHeader(WorkArea* a) {
  std::uint8_t* h = a->header;
  if (vfp::isVfp(a)) {
    // A Visual FoxPro table keeps its version byte (which says what its
    // fields hold), memo file or not.
  } else if (a->hasMemo) {
    memoOf(a).setVersion(a);
  } else {
    h[kHdrVersion] = (h[kHdrVersion] & kVersionEnciphered) == kVersionEnciphered ? kVersionEnciphered
                                                                                  : kVersionPlain;
  }
  stampUpdateDate(h);
  putU32(h + kHdrRecordCount, a->recordCount);
  putU16(h + kHdrHeaderLength, a->headerLength);
  putU16(h + kHdrRecordLength, a->recordLength);
  std::memset(h + 12, 0, 16);
  std::memset(h + 30, 0, 2);
  if (fileio::writeAt(a->tableHandle, 0, h, kHeaderSize) != kHeaderSize) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    return kFailure;
  }
  if (!a->isShared) BlockCache::global().noteDirectWrite(a->tableHandle, 0, h, kHeaderSize);
  a->headerDirty = 0;
  return 0;
}

ErrCode refreshRecordCount(WorkArea* a) {
  const std::int64_t size = fileSize(a->tableHandle);
  if (size < 0) return kFailure;
  if (a->recordLength == 0 || static_cast<std::uint64_t>(size) < a->headerLength) {
    a->recordCount = 0;
    return 0;
  }
  const std::uint64_t n = (static_cast<std::uint64_t>(size) - a->headerLength) / a->recordLength;
  a->recordCount = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  return 0;
}

ErrCode writeEndMark(WorkArea* a) {
  // Records past the count are somebody's data (an appender that died before
  // its header write): the mark would land on the first of them.
  if (a->uncountedRecords) return 0;
  const std::uint64_t end = static_cast<std::uint64_t>(a->headerLength) +
                            static_cast<std::uint64_t>(a->recordCount) * a->recordLength;
  const std::uint8_t mark = kEndMark;
  if (fileio::writeAt(a->tableHandle, end, &mark, 1) != 1 || !fileio::truncate(a->tableHandle, end + 1)) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    return kFailure;
  }
  a->reservedLength = 0;  // the cut gave back the room reserved past it
  if (!a->isShared) {
    BlockCache::global().noteTruncate(a->tableHandle, end + 1);
    BlockCache::global().noteDirectWrite(a->tableHandle, end, &mark, 1);
  }
  return 0;
}

}  // namespace orb::driver

namespace orb::driver {

ErrCode writeBackTable(WorkArea* a, bool drop) {
  BlockCache& cache = BlockCache::global();
  if (cache.flushFile(a->tableHandle, drop)) {
    a->durableCount = a->recordCount;
    return 0;
  }
  const std::uint16_t os = fileio::lastDosError();
  // Count only the records wholly in the file before the first change that
  // did not reach it; records made durable by an earlier write-back stay.
  std::uint64_t end = cache.firstUnwritten(a->tableHandle);
  const std::int64_t size = fileio::size(a->tableHandle);
  if (size >= 0 && static_cast<std::uint64_t>(size) < end) end = static_cast<std::uint64_t>(size);
  std::uint64_t whole = end > a->headerLength ? (end - a->headerLength) / a->recordLength : 0;
  if (whole < a->durableCount) whole = a->durableCount;
  if (whole < a->recordCount) {
    a->recordCount = static_cast<std::uint32_t>(whole);
    a->headerDirty = 1;
  }
  raiseError(a, kErrWrite, gen::kWrite, os, 0, lastFileName());
  return kFailure;
}

ErrCode reserveForAppend(WorkArea* a) {
  // Room for the new record and the end mark, asked for in steps of at
  // least 64 KiB so that sequential appends rarely call the file system.
  const std::uint64_t need = static_cast<std::uint64_t>(a->headerLength) +
                             static_cast<std::uint64_t>(a->recordCount + 1) * a->recordLength + 1;
  if (need <= a->reservedLength) return 0;
  const std::uint64_t step = std::max<std::uint64_t>(64 * 1024, need / 8);
  const std::uint64_t from = std::max<std::uint64_t>(a->reservedLength, need - a->recordLength - 1);
  if (!fileio::reserve(a->tableHandle, from, need + step)) {
    // Room for this record alone may still be there.
    if (!fileio::reserve(a->tableHandle, from, need)) {
      raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
      return kFailure;
    }
    a->reservedLength = need;
    return 0;
  }
  a->reservedLength = need + step;
  return 0;
}

}  // namespace orb::driver

// Whole-table conversion into a new file that replaces the old one.
#include "driver/table_conversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "driver/memo_interface.h"
#include "host/io/block_cache.h"

namespace orb::driver {
namespace {

constexpr std::uint32_t kBatchBytes = 256 * 1024;
constexpr std::uint32_t kCopyBytes = 64 * 1024;

// The name the converted table is written under: the table's own name with
// the extension ".$DB".
std::string conversionFileName(const std::string& table) {
  const std::size_t slash = table.find_last_of("/\\");
  const std::size_t dot = table.rfind('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? table.substr(0, dot) : table) + ".$DB";
}

// One record from form `from` to form `to`, in place.
void convertRecord(std::uint8_t* r, std::uint32_t length, const RecordForm& from, const RecordForm& to) {
  const bool deleted = isDeletedByte(r[0]);
  if (from.enciphered && isEncipheredByte(r[0])) crypt::decipher(r + 1, r + 1, from.key, length - 1);
  if (to.enciphered) {
    r[0] = static_cast<std::uint8_t>(deleted ? kDeletedEnciphered : kLiveEnciphered);
    crypt::encipher(r + 1, r + 1, to.key, length - 1);
  } else {
    r[0] = static_cast<std::uint8_t>(deleted ? kDeletedPlain : kLive);
  }
}

// Copies [from, to) of the old file to the same offsets of the new one;
// false on a short read or a failed write.
bool copyRange(fileio::Handle src, fileio::Handle dst, std::uint64_t from, std::uint64_t to,
               std::vector<std::uint8_t>& buf) {
  while (from < to) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, kCopyBytes));
    if (buf.size() < n) buf.resize(n);
    if (fileio::readAt(src, from, buf.data(), n) != n) return false;
    if (fileio::writeAt(dst, from, buf.data(), n) != n) return false;
    from += n;
  }
  return true;
}

// The version byte the table gets in form `to`.
std::uint8_t versionFor(WorkArea* a, const RecordForm& to) {
  const std::uint8_t kept = a->header[kHdrVersion];
  const std::uint8_t on = a->encryptionOn;
  a->encryptionOn = to.enciphered ? 1 : 0;
  if (a->hasMemo) memoOf(a).setVersion(a);
  else a->header[kHdrVersion] = to.enciphered ? kVersionEnciphered : kVersionPlain;
  const std::uint8_t v = a->header[kHdrVersion];
  a->header[kHdrVersion] = kept;
  a->encryptionOn = on;
  return v;
}

// Writes the whole converted table into `out`; false on a read or write
// failure (the DOS error says which).
bool writeConverted(WorkArea* a, fileio::Handle out, const RecordForm& from, const RecordForm& to,
                    std::uint16_t* failedCode) {
  const fileio::Handle in = a->tableHandle;
  std::uint8_t head[kHeaderSize];
  *failedCode = kErrRead;
  if (fileio::readAt(in, 0, head, kHeaderSize) != kHeaderSize) return false;
  head[kHdrVersion] = versionFor(a, to);
  stampUpdateDate(head);
  putU32(head + kHdrRecordCount, a->recordCount);
  std::vector<std::uint8_t> buf;
  *failedCode = kErrWrite;
  if (fileio::writeAt(out, 0, head, kHeaderSize) != kHeaderSize) return false;
  *failedCode = kErrRead;
  if (!copyRange(in, out, kHeaderSize, a->headerLength, buf)) return false;
  const std::uint32_t len = a->recordLength;
  const std::uint32_t perBatch = std::max<std::uint32_t>(1, kBatchBytes / len);
  buf.resize(static_cast<std::size_t>(perBatch) * len);
  for (std::uint32_t r = 1; r <= a->recordCount;) {
    const std::uint32_t n = std::min(perBatch, a->recordCount - r + 1);
    const std::uint64_t off = a->headerLength + static_cast<std::uint64_t>(r - 1) * len;
    const std::uint32_t bytes = n * len;
    *failedCode = kErrRead;
    if (fileio::readAt(in, off, buf.data(), bytes) != bytes) return false;
    for (std::uint32_t i = 0; i < n; ++i) convertRecord(buf.data() + static_cast<std::size_t>(i) * len, len, from, to);
    *failedCode = kErrWrite;
    if (fileio::writeAt(out, off, buf.data(), bytes) != bytes) return false;
    r += n;
  }
  const std::int64_t size = fileio::size(in);
  const std::uint64_t end = a->headerLength + static_cast<std::uint64_t>(a->recordCount) * len;
  *failedCode = kErrRead;
  if (size < 0) return false;
  if (static_cast<std::uint64_t>(size) > end && !copyRange(in, out, end, static_cast<std::uint64_t>(size), buf))
    return false;
  *failedCode = kErrWrite;
  return fileio::commit(out);
}

}  // namespace

RecordForm areaRecordForm(const WorkArea* a) {
  RecordForm f;
  f.enciphered = a->encryptionOn != 0;
  std::memcpy(f.key.data(), a->areaPassword, f.key.size());
  return f;
}

ErrCode convertTable(WorkArea* a, const RecordForm& from, const RecordForm& to) {
  if (a->isShared) {
    raiseError(a, kErrShared, gen::kShared);
    return kFailure;
  }
  if (a->isReadOnly) {
    raiseError(a, kErrReadOnly, gen::kReadOnly);
    return kFailure;
  }
  if (ErrCode rc = a->methods->flush(a)) return rc;
  if (!BlockCache::global().flushFile(a->tableHandle, true)) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, a->fileName);
    return kFailure;
  }
  // The file the table's name leads to is rewritten (a link stays a link).
  const std::string name = fileio::resolvedPath(fileio::handleName(a->tableHandle));
  std::string temp = conversionFileName(name);
  const std::uint16_t mode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareDenyReadWrite;
  const fileio::Handle out = fileio::createReplacement(temp, name, mode, &temp);
  if (out == fileio::kInvalidHandle) {
    raiseError(a, kErrCreateTable, gen::kOpen, fileio::lastDosError(), 0, temp);
    return kFailure;
  }
  std::uint16_t failedCode = 0;
  const bool written = writeConverted(a, out, from, to, &failedCode);
  if (!written || !fileio::replaceWith(out, name)) {
    const std::uint16_t dos = fileio::lastDosError();
    fileio::close(out);
    fileio::remove(temp);
    if (written) failedCode = kErrWrite;
    raiseError(a, failedCode, failedCode == kErrRead ? gen::kRead : gen::kWrite, dos, 0,
               failedCode == kErrRead ? name : temp);
    return kFailure;
  }
  // The new file is the table now; the old one is gone from the directory.
  BlockCache::global().discardFile(a->tableHandle);
  fileio::close(a->tableHandle);
  a->tableHandle = out;
  a->header[kHdrVersion] = versionFor(a, to);
  stampUpdateDate(a->header);
  a->encryptionOn = to.enciphered ? 1 : 0;
  std::memcpy(a->areaPassword, to.key.data(), sizeof a->areaPassword);
  (void)cipherScratch(a->recordLength);
  a->bufferValid = 0;
  a->recordHot = 0;
  return 0;
}

}  // namespace orb::driver

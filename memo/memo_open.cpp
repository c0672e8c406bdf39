// Choosing, opening and creating a table's memo file, and the helpers the
// three engines share.
//
// The table's version byte and the memo files present choose the engine:
//   version      memo file                       engine
//   0xE5 0xE6    TABLE.OBT                       OBT
//   0xF5 0xF6    TABLE.FPT, else TABLE.OBT       FPT, else OBT
//   0x83 0x86    TABLE.DBT                       DBT
//   0x03 0x06    none
// A table with memo fields whose memo file is missing does not open (the
// open error of the memo file, with retry): opening it without would show
// empty memos, and writing would orphan the old values. A table without
// memo fields opens without a memo file. The area's memo interface is
// switched to the engine chosen, so that its version byte is kept when the
// header is written back.
#include <cstdio>
#include <cstring>

#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/locking.h"
#include "driver/vfp_format.h"
#include "host/core/text.h"
#include "memo/legacy_format.h"
#include "memo/memo_engine.h"

namespace orb::memo {
namespace {

std::string_view extensionOf(Format f) {
  switch (f) {
    case Format::kDbt: return ".DBT";
    case Format::kFpt: return ".FPT";
    default: return interfaceOf(Format::kObt).extension();
  }
}

std::uint16_t openMode(const WorkArea* a) {
  return static_cast<std::uint16_t>((a->isShared ? fileio::kShareDenyNone : fileio::kShareDenyReadWrite) |
                                    (a->isReadOnly ? fileio::kReadOnly : fileio::kReadWrite) | fileio::kNoInherit);
}

// The block size a memo file's first bytes give; 0 when they are short or
// the size is one this engine cannot work with.
std::uint32_t blockSizeOf(Format f, const std::uint8_t* head, std::int64_t got) {
  if (f == Format::kDbt) return got >= 4 ? 512 : 0;
  if (got < 8) return 0;
  if (f == Format::kFpt) {
    const std::uint32_t bs = static_cast<std::uint32_t>(head[6] << 8 | head[7]);
    return bs;
  }
  const std::uint32_t bs = driver::getU16(head + 4);
  return bs >= kMinBlockSize && bs <= kMaxBlockSize ? bs : 0;
}

// Takes an opened memo file into the area; false (file closed, error
// raised) when its header is unusable.
bool attach(WorkArea* a, Format f, fileio::Handle h, const std::string& name) {
  std::uint8_t head[8] = {};
  const std::uint32_t bs = blockSizeOf(f, head, fileio::readAt(h, 0, head, sizeof head));
  // Every memo file starts with a 512-byte header.
  if (bs == 0 || fileio::size(h) < static_cast<std::int64_t>(kObtHeaderSize)) {
    fileio::close(h);
    driver::raiseError(a, driver::kErrCorrupt, gen::kCorruption, 0, 0, name);
    return false;
  }
  a->memoHandle = h;
  a->memoBlockSize = static_cast<std::uint16_t>(bs);
  a->hasMemo = 1;
  a->memoInterface = &interfaceOf(f);
  return true;
}

}  // namespace

const MemoInterface& interfaceOf(Format f) {
  switch (f) {
    case Format::kDbt: return dbtInterface();
    case Format::kFpt: return fptInterface();
    default: return obtInterface();
  }
}


std::string memoFileName(std::string_view tableFile, std::string_view ext) {
  const PathParts p = splitPath(tableFile);
  return p.drive + p.dir + p.name + std::string(ext);
}

std::uint8_t* fieldBytes(WorkArea* a, std::uint16_t offset) {
  const std::size_t width = driver::vfp::isVfp(a) ? driver::vfp::kMemoReferenceWidth : kFieldWidth;
  const std::size_t end = static_cast<std::size_t>(offset) + width;
  if (end > a->recordBuffer.size() || end > a->recordLength) return nullptr;
  return a->recordBuffer.data() + offset;
}

ErrCode memoWriteError(WorkArea* a) {
  driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, fileio::handleName(a->memoHandle));
  return kFailure;
}

void SavedBytes::save(fileio::Handle h, std::uint64_t at, std::uint64_t n) {
  at_ = at;
  bytes_.resize(n);
  const std::int64_t got = n ? fileio::readAt(h, at, bytes_.data(), static_cast<std::uint32_t>(n)) : 0;
  bytes_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
}

// The error code of the failed write is kept for the error raised after.
void SavedBytes::restore(fileio::Handle h) const {
  if (bytes_.empty()) return;
  const std::uint16_t dos = fileio::lastDosError();
  (void)fileio::writeAt(h, at_, bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
  fileio::setLastDosError(dos);
}

MemoLock::MemoLock(WorkArea* a, bool (*reload)(WorkArea*), void (*flush)(WorkArea*)) : a_(a), flush_(flush) {
  if (!a->isShared || a->memoHandle == fileio::kInvalidHandle) return;
  held_ = driver::blockingLock(a->memoHandle, driver::kMemoLockOffset, 1);
  if (held_ && reload) ok_ = reload(a);
}

MemoLock::~MemoLock() {
  if (!held_) return;
  if (flush_ && ok_) flush_(a_);
  driver::unlockRegion(a_->memoHandle, driver::kMemoLockOffset, 1);
}

namespace {

// Memo fields in a table whose version byte names no memo file read empty:
// the open says so, since the values may well be in a memo file beside it.
void warnHiddenMemo(WorkArea* a) {
  if (!driver::declaresMemoFields(a)) return;
  char version[8];
  std::snprintf(version, sizeof version, "0x%02X", a->header[driver::kHdrVersion]);
  driver::raiseDescribed(a, kSeverityWarning, driver::kErrCorrupt, gen::kCorruption,
                         std::string("Version byte ") + version +
                             " names no memo file, yet the table has memo fields: they read empty",
                         a->fileName);
}

int openMemo(WorkArea* a, std::string_view tableFile) {
  std::vector<Format> candidates;
  switch (a->header[driver::kHdrVersion]) {
    case 0xE5: case 0xE6: candidates = {Format::kObt}; break;
    case 0xF5: case 0xF6: candidates = {Format::kFpt, Format::kObt}; break;
    case 0x83: case 0x86: candidates = {Format::kDbt}; break;
    case 0x30: case 0x31: case 0x32: candidates = {Format::kFpt}; break;  // Visual FoxPro
    default: warnHiddenMemo(a); return 0;
  }
  const std::uint16_t mode = openMode(a);
  const std::uint16_t lastError = driver::lastError();
  for (Format f : candidates) {
    std::string found;
    const fileio::Handle h =
        driver::retryingOpen(a, memoFileName(tableFile, extensionOf(f)), "", mode, driver::kErrOpenMemo, false, &found);
    if (h != fileio::kInvalidHandle) {
      driver::setLastError(lastError);
      return attach(a, f, h, found) ? 0 : 1;
    }
  }
  driver::setLastError(lastError);
  if (!driver::declaresMemoFields(a)) return 0;
  std::string found;
  const fileio::Handle h = driver::retryingOpen(a, memoFileName(tableFile, extensionOf(candidates.front())), "",
                                                mode, driver::kErrOpenMemo, true, &found);
  if (h == fileio::kInvalidHandle) return 1;
  return attach(a, candidates.front(), h, found) ? 0 : 1;
}

}  // namespace

bool writeFreshHeader(fileio::Handle h, Format f, std::uint32_t bs) {
  // Next-free block and block size, zeros up to the first block.
  std::vector<std::uint8_t> head(std::max<std::uint32_t>(kObtHeaderSize, firstDataBlock(bs) * bs), 0);
  const std::uint32_t first = f == Format::kDbt ? 1 : firstDataBlock(bs);
  if (f == Format::kFpt) {
    putBe32(head.data(), first);
    putBe32(head.data() + 4, bs);
  } else {
    driver::putU32(head.data(), first);
    if (f == Format::kObt) driver::putU32(head.data() + 4, bs);
    else head[16] = 0x03;  // the dBase III memo file's version
  }
  if (f == Format::kObt) head.resize(kObtHeaderSize);
  return fileio::writeAt(h, 0, head.data(), static_cast<std::uint32_t>(head.size())) ==
             static_cast<std::int64_t>(head.size()) &&
         fileio::truncate(h, head.size());
}

namespace {

// A Visual FoxPro table's memo file is an FPT file of 64-byte blocks.
constexpr std::uint32_t kVfpMemoBlockSize = 64;

int createMemo(WorkArea* a, std::string_view tableFile) {
  const bool foxpro = driver::vfp::isVfp(a);
  const Format f = foxpro ? Format::kFpt : settings().createFormat;
  const std::uint16_t mode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareCompat;
  std::string found;
  const fileio::Handle h =
      driver::retryingOpen(a, memoFileName(tableFile, extensionOf(f)), "", mode, driver::kErrCreateMemo, true, &found);
  if (h == fileio::kInvalidHandle) return 0;
  const std::uint32_t bs = foxpro ? kVfpMemoBlockSize : f == Format::kDbt ? kDbtBlockSize : creationBlockSize();
  if (!writeFreshHeader(h, f, bs)) {
    a->memoHandle = h;
    memoWriteError(a);
    fileio::close(h);
    a->memoHandle = fileio::kInvalidHandle;
    return 0;
  }
  a->memoHandle = h;
  a->memoBlockSize = static_cast<std::uint16_t>(bs);
  a->hasMemo = 1;
  a->memoInterface = &interfaceOf(f);
  (void)a->memoInterface->loadHeader(a, 1);
  // The header was written before the format was known to the area.
  a->headerDirty = 1;
  return 0;
}

}  // namespace

MemoInterface engineInterface(MemoInterface own) {
  own.versionOk = driver::memoVersionOk;
  own.open = openMemo;
  own.create = createMemo;
  return own;
}

}  // namespace orb::memo

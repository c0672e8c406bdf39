// The DBT and FPT engines behind the memo interface. They hold text only:
// other kinds of value are refused (the record layer reports a data type
// error). The next-free block is reloaded under the memo lock in shared mode
// and written back after every append.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "driver/vfp_format.h"
#include "memo/legacy_format.h"
#include "memo/memo_engine.h"
#include "memo/memo_legacy.h"

namespace orb::memo {
namespace {

// Left as the last error when get cannot read a value's run; get still returns success, with an
// empty memo.
constexpr std::uint16_t kLastTooLong = 630;

// Compares table addresses, so dbtInterface must keep returning the same object. An area on
// another table takes the FPT branches in this file.
bool isDbt(const WorkArea* a) { return a->memoInterface == &dbtInterface(); }

// A short read gives 0, which reload then raises to its floor.
std::uint32_t readNextFree(WorkArea* a) {
  std::uint8_t head[4];
  if (fileio::readAt(a->memoHandle, 0, head, 4) != 4) return 0;
  return isDbt(a) ? driver::getU32(head) : getBe32(head);
}

std::uint32_t firstBlock(const WorkArea* a) { return isDbt(a) ? 1 : firstDataBlock(a->memoBlockSize); }

// Reloads the next-free block; one below the data or the file's end is
// raised, so that an append never lands on existing bytes.
bool reload(WorkArea* a) {
  MemoControl* c = controlOf(a);
  if (!c) return false;
  const std::uint32_t bs = a->memoBlockSize;
  const std::int64_t size = fileio::size(a->memoHandle);
  // Rounds up, so a partly filled last block counts as used: 1000 bytes in 64-byte blocks are 16
  // blocks. With that floor a stored 16 or 17 is kept, while 5 or 20 becomes 16.
  const std::uint64_t fileBlocks = size > 0 ? (static_cast<std::uint64_t>(size) + bs - 1) / bs : 0;
  // As for OBT files: never below the data or the file's end, never more
  // than a block beyond it.
  const std::uint64_t floor = std::max<std::uint64_t>(fileBlocks, firstBlock(a));
  std::uint64_t next = readNextFree(a);
  if (next < floor || next > floor + 1) next = floor;
  c->nextFree = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, 0xFFFFFFFFu));
  return true;
}

// Whether the last byte of a DBT file's values that is not zero padding is
// an end mark (or the file holds no value).
bool endsWithMark(WorkArea* a) {
  const std::int64_t size = fileio::size(a->memoHandle);
  std::uint8_t buf[kDbtBlockSize];
  for (std::int64_t end = size; end > static_cast<std::int64_t>(kDbtBlockSize);) {
    const std::int64_t from = std::max<std::int64_t>(kDbtBlockSize, end - kDbtBlockSize);
    const std::int64_t got = fileio::readAt(a->memoHandle, static_cast<std::uint64_t>(from), buf,
                                            static_cast<std::uint32_t>(end - from));
    if (got != end - from) return false;
    for (std::int64_t i = got - 1; i >= 0; --i)
      if (buf[i] != 0) return buf[i] == kDbtEnd;
    end = from;
  }
  return true;
}

void setVersion(WorkArea* a) {
  if (driver::vfp::isVfp(a)) return;  // a Visual FoxPro table keeps its version byte
  const bool enc = a->encryptionOn != 0;
  a->header[driver::kHdrVersion] = isDbt(a) ? (enc ? 0x86 : 0x83) : (enc ? 0xF6 : 0xF5);
}

std::string_view dbtExtension() { return ".DBT"; }
std::string_view fptExtension() { return ".FPT"; }

std::uint32_t length(WorkArea* a, std::uint16_t field) {
  if (field >= a->fieldCount || a->fields[field].type != kFieldMemo) return 0;
  const std::uint8_t* f = fieldBytes(a, a->fieldOffsets[field]);
  if (!f || a->memoHandle == fileio::kInvalidHandle) return 0;
  std::string text;
  return legacyRead(a, referenceBlock(a, f), text) ? static_cast<std::uint32_t>(text.size()) : 0;
}

ErrCode get(WorkArea* a, std::uint16_t offset, Value* item) {
  const std::uint8_t* f = fieldBytes(a, offset);
  if (!f || a->memoHandle == fileio::kInvalidHandle) return 0;
  std::string text;
  // A damaged value reads as empty, the last error says so, and a warning
  // names it.
  const std::string damage = legacyDamage(a, f, text);
  if (!damage.empty()) {
    driver::setLastError(kLastTooLong);
    std::string field;
    for (std::uint16_t i = 0; i < a->fieldCount; ++i)
      if (a->fields[i].type == kFieldMemo && a->fieldOffsets[i] == offset) field = a->fields[i].name;
    driver::raiseDescribed(a, kSeverityWarning, driver::kErrCorrupt, gen::kCorruption,
                           "Memo value of record " + std::to_string(a->recordNumber) + " " + field + " " + damage,
                           fileio::handleName(a->memoHandle));
  }
  *item = Value::memo(std::move(text));
  return 0;
}

ErrCode put(WorkArea* a, std::uint16_t offset, Value* item) {
  std::uint8_t* f = fieldBytes(a, offset);
  if (!f || item->isBlock()) return driver::kErrDataType;
  if (item->isNil() || (item->isString() && item->asString().empty())) {
    writeReference(a, f, 0);
    return 0;
  }
  if (!item->isString() || a->memoHandle == fileio::kInvalidHandle) return driver::kErrDataType;
  const std::string& text = item->asString();
  if (isDbt(a) && text.find(static_cast<char>(kDbtEnd)) != std::string::npos) return driver::kErrDataType;
  const std::uint32_t bs = a->memoBlockSize;
  std::vector<std::uint8_t> run;
  if (isDbt(a)) {
    run.assign(text.begin(), text.end());
    run.push_back(kDbtEnd);
    run.push_back(kDbtEnd);
  } else {
    run.assign(kFptBlockHeader + text.size(), 0);
    putBe32(run.data(), kFptText);
    putBe32(run.data() + 4, static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(run.data() + kFptBlockHeader, text.data(), text.size());
  }
  // In place when the old run holds the new text (for DBT, at least its
  // first end mark).
  const std::uint32_t old = referenceBlock(a, f);
  const std::uint64_t room = static_cast<std::uint64_t>(legacyRunBlocks(a, old)) * bs;
  const std::size_t needed = isDbt(a) ? run.size() - 1 : run.size();
  // The old bytes are kept aside so that a failed write can put them back;
  // a longer text goes to the end of the file and the field changes only
  // after it and the next-free block are written.
  if (room >= needed) {
    if (run.size() > room) run.pop_back();
    const std::uint64_t at = static_cast<std::uint64_t>(old) * bs;
    SavedBytes saved;
    saved.save(a->memoHandle, at, run.size());
    if (fileio::writeAt(a->memoHandle, at, run.data(), static_cast<std::uint32_t>(run.size())) !=
        static_cast<std::int64_t>(run.size())) {
      saved.restore(a->memoHandle);
      return memoWriteError(a);
    }
    return 0;
  }
  MemoLock lock(a, reload, nullptr);
  if (!lock.ok() || (!a->isShared && !reload(a))) return memoWriteError(a);
  if (isDbt(a) && !endsWithMark(a)) {
    // The last value has lost its end mark: a new value behind it would be
    // read as part of it.
    driver::raiseDescribed(a, kSeverityError, driver::kErrCorrupt, gen::kCorruption,
                           "Memo file does not end with an end mark; no value is added to it",
                           fileio::handleName(a->memoHandle));
    return kFailure;
  }
  MemoControl* c = controlOf(a);
  const std::uint32_t first = c->nextFree;
  const std::uint32_t blocks = blocksFor(run.size(), bs);
  if (fileio::writeAt(a->memoHandle, static_cast<std::uint64_t>(first) * bs, run.data(),
                      static_cast<std::uint32_t>(run.size())) != static_cast<std::int64_t>(run.size()))
    return memoWriteError(a);
  c->nextFree = first + blocks;
  std::uint8_t head[4];
  isDbt(a) ? driver::putU32(head, c->nextFree) : putBe32(head, c->nextFree);
  if (fileio::writeAt(a->memoHandle, 0, head, 4) != 4) return memoWriteError(a);
  writeReference(a, f, first);
  return 0;
}

// createFlag permits building the control block; without it a missing one is a failure. An
// existing block is kept and gets its next-free number refreshed.
int loadHeader(WorkArea* a, int createFlag) {
  if (!controlOf(a)) {
    if (!createFlag) return -1;
    auto c = std::make_unique<MemoControl>();
    c->format = isDbt(a) ? Format::kDbt : Format::kFpt;
    c->blockSize = a->memoBlockSize;
    a->memoControl = std::move(c);
  }
  return reload(a) ? 0 : -1;
}

// put and empty write the next-free block themselves, so nothing is pending here.
int flushHeader(WorkArea*, int) { return 0; }

void closePrepare(WorkArea* a) { a->memoControl.reset(); }

void empty(WorkArea* a) {
  if (a->memoHandle == fileio::kInvalidHandle) return;
  const std::uint32_t first = firstBlock(a);
  std::uint8_t head[4];
  isDbt(a) ? driver::putU32(head, first) : putBe32(head, first);
  // If this write fails, the file is not cut and the control block keeps its number. The cut
  // spares the header: an FPT with 64-byte blocks shrinks to 8 x 64 = 512 bytes.
  if (fileio::writeAt(a->memoHandle, 0, head, 4) != 4) return;
  (void)fileio::truncate(a->memoHandle, static_cast<std::uint64_t>(first) * a->memoBlockSize);
  if (MemoControl* c = controlOf(a)) c->nextFree = first;
}

MemoInterface table(std::string_view (*extension)()) {
  return engineInterface({.setVersion = setVersion, .length = length, .get = get, .put = put,
                          .extension = extension, .loadHeader = loadHeader, .flushHeader = flushHeader,
                          .closePrepare = closePrepare, .empty = empty});
}

const MemoInterface kDbt = table(dbtExtension);
const MemoInterface kFpt = table(fptExtension);

}  // namespace

const MemoInterface& dbtInterface() { return kDbt; }
const MemoInterface& fptInterface() { return kFpt; }

std::uint32_t decimalBlock(const std::uint8_t* f) {
  std::uint64_t v = 0;
  bool digits = false;
  // Blanks may only lead: seven blanks and 123 give 123, but a blank after a digit gives 0. Ten
  // digits can exceed 32 bits, so the sum is 64-bit and a number above 4294967295 gives 0.
  for (std::uint32_t i = 0; i < kFieldWidth; ++i) {
    const std::uint8_t ch = f[i];
    if (ch == ' ' && !digits) continue;
    if (ch < '0' || ch > '9') return 0;
    digits = true;
    v = v * 10 + (ch - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(v);
}

std::uint32_t referenceBlock(const WorkArea* a, const std::uint8_t* f) {
  return driver::vfp::isVfp(a) ? driver::getU32(f) : decimalBlock(f);
}

void writeReference(const WorkArea* a, std::uint8_t* f, std::uint32_t block) {
  if (driver::vfp::isVfp(a)) driver::putU32(f, block);
  else if (block == 0) std::memset(f, ' ', kFieldWidth);
  else writeDecimalBlock(f, block);
}

void writeDecimalBlock(std::uint8_t* f, std::uint32_t block) {
  char buf[16];
  // The largest 32-bit number has ten digits, so the output fills the field exactly; the copy
  // leaves out the terminating zero.
  std::snprintf(buf, sizeof buf, "%10u", block);
  std::memcpy(f, buf, kFieldWidth);
}

bool legacyRead(WorkArea* a, std::uint32_t block, std::string& text) {
  text.clear();
  if (block == 0 || block < firstBlock(a)) return true;
  const std::uint32_t bs = a->memoBlockSize;
  const std::uint64_t at = static_cast<std::uint64_t>(block) * bs;
  const std::int64_t size = fileio::size(a->memoHandle);
  if (size < 0 || at >= static_cast<std::uint64_t>(size)) return false;
  const std::uint64_t available = static_cast<std::uint64_t>(size) - at;
  if (isDbt(a)) {
    // Block by block up to the first end mark. A value that meets the end
    // of the file, or the stretch known to hold no mark, first is damaged:
    // its text is not known.
    MemoControl* c = controlOf(a);
    std::uint64_t stop = static_cast<std::uint64_t>(size);
    if (c && c->unmarkedFrom && c->unmarkedSize == size)
      stop = std::min<std::uint64_t>(stop, static_cast<std::uint64_t>(c->unmarkedFrom) * bs);
    std::uint8_t buf[kDbtBlockSize];
    for (std::uint64_t pos = at; pos < stop; pos += kDbtBlockSize) {
      const std::int64_t got = fileio::readAt(a->memoHandle, pos, buf, kDbtBlockSize);
      if (got <= 0) break;
      const void* end = std::memchr(buf, kDbtEnd, static_cast<std::size_t>(got));
      if (end) {
        text.append(reinterpret_cast<const char*>(buf), static_cast<const std::uint8_t*>(end) - buf);
        return true;
      }
      text.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
    }
    text.clear();
    if (c) {
      c->unmarkedFrom = block;
      c->unmarkedSize = size;
    }
    return false;
  }
  std::uint8_t head[kFptBlockHeader];
  if (available < kFptBlockHeader || fileio::readAt(a->memoHandle, at, head, kFptBlockHeader) != kFptBlockHeader)
    return false;
  const std::uint32_t n = getBe32(head + 4);
  if (n > available - kFptBlockHeader) return false;
  text.resize(n);
  const std::int64_t got = n ? fileio::readAt(a->memoHandle, at + kFptBlockHeader, text.data(), n) : 0;
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return true;
}

namespace {

bool blankReference(const std::uint8_t* f) {
  for (std::uint32_t i = 0; i < kFieldWidth; ++i)
    if (f[i] != ' ' && f[i] != 0) return false;
  return true;
}

// What legacyDamage finds before the FPT block type.
std::string readDamage(WorkArea* a, const std::uint8_t* f, std::string& text) {
  text.clear();
  // A Visual FoxPro reference is 4 binary bytes: 0 is no value.
  const bool binary = driver::vfp::isVfp(a);
  if (!binary && blankReference(f)) return {};
  const std::uint32_t block = referenceBlock(a, f);
  if (block == 0 && binary) return {};
  if (block == 0) {
    std::string shown;
    for (std::uint32_t i = 0; i < kFieldWidth; ++i) shown += f[i] >= 0x20 && f[i] < 0x7F ? static_cast<char>(f[i]) : '?';
    // Ten blanks ending in 0 name no block too.
    if (shown.find_first_not_of(' ') != std::string::npos && shown.substr(shown.find_first_not_of(' ')) == "0")
      return {};
    return "holds \"" + shown + "\", which is no block number";
  }
  if (block < firstBlock(a)) return "names block " + std::to_string(block) + " in the memo file's header";
  if (legacyRead(a, block, text)) return {};
  const std::int64_t size = fileio::size(a->memoHandle);
  if (size < 0 || static_cast<std::uint64_t>(block) * a->memoBlockSize >= static_cast<std::uint64_t>(size))
    return "names block " + std::to_string(block) + ", past the end of the file";
  if (isDbt(a)) return "at block " + std::to_string(block) + " has no end mark before the end of the file";
  return "at block " + std::to_string(block) + " is longer than the file";
}

}  // namespace

std::string legacyDamage(WorkArea* a, const std::uint8_t* f, std::string& text) {
  std::string damage = readDamage(a, f, text);
  if (!damage.empty() || isDbt(a) || text.empty()) return damage;
  // FPT blocks say what they hold: 0 picture, 1 text, 2 object.
  std::uint8_t head[4];
  const std::uint32_t block = referenceBlock(a, f);
  if (fileio::readAt(a->memoHandle, static_cast<std::uint64_t>(block) * a->memoBlockSize, head, 4) == 4 &&
      getBe32(head) > 2) {
    text.clear();
    return "at block " + std::to_string(block) + " has block type " + std::to_string(getBe32(head));
  }
  return {};
}

std::uint32_t legacyRunBlocks(WorkArea* a, std::uint32_t block) {
  std::string text;
  if (block == 0 || !legacyRead(a, block, text)) return 0;
  const MemoControl* c = controlOf(a);
  if (block < firstBlock(a) || (c && block >= c->nextFree)) return 0;
  // One end mark is counted, since a run may hold just one: in a DBT, 511 characters make one
  // block and 512 make two.
  const std::uint64_t bytes = isDbt(a) ? text.size() + 1 : kFptBlockHeader + text.size();
  return blocksFor(bytes, a->memoBlockSize);
}

}  // namespace orb::memo

// The OBT engine behind the memo interface: reading and writing memo values
// (raw character runs and typed values), the header copy's lifecycle, and
// emptying the file at zap.
//
// A write places the value's run before writing it:
//   the run keeps or loses blocks  -> a free run lower in the file takes the
//                                     value when one is big enough (the old
//                                     run goes back), else it stays and its
//                                     tail goes back
//   the run grows                  -> extended in place when the blocks behind
//                                     it are free, else given back first (so
//                                     it can merge, or be reused at the end
//                                     of the file) and allocated anew
// A rewrite never loses the old value: see rewrite().
// In shared mode every change of the header happens under the memo lock,
// with the header reloaded after locking and written before unlocking.
// Reads take no lock.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "driver/locking.h"
#include "memo/memo_engine.h"
#include "memo/obt_alloc.h"
#include "memo/typed_value.h"

namespace orb::memo {
namespace {

constexpr std::uint16_t kLastTooLong = 630;

bool reloadHeader(WorkArea* a) { return obt::loadHeader(a, 0) == 0; }
void flushHeaderOf(WorkArea* a) { (void)obt::flushHeader(a, 0); }

void setVersion(WorkArea* a) { a->header[driver::kHdrVersion] = a->encryptionOn ? 0xE6 : 0xE5; }

std::string_view extension() {
  const Settings& s = settings();
  return s.extensionSet ? std::string_view(s.extension) : std::string_view(".OBT");
}

// The blocks a field's current value holds, 0 when it has no run that
// lies inside the allocated area with its bytes in the file: a damaged
// reference is never given back, so that it cannot free another value's
// blocks.
std::uint32_t heldBlocks(const WorkArea* a, const FieldRef& r) {
  if (r.empty()) return 0;
  const std::uint32_t h = blocksFor(r.length, a->memoBlockSize);
  if (h == 0 || !obt::runInFile(a, r.first, h)) return 0;
  const std::int64_t size = fileio::size(a->memoHandle);
  const std::uint64_t start = static_cast<std::uint64_t>(r.first) * a->memoBlockSize;
  const std::uint64_t end = start + (r.type == kTypeCharacter ? r.length : 1);
  return size >= 0 && end <= static_cast<std::uint64_t>(size) ? h : 0;
}

// Finds the run for a value of `length` bytes in the field's place; 0 when
// none could be had (only without a header copy).
std::uint32_t placeRun(WorkArea* a, const FieldRef& old, std::uint64_t length) {
  const std::uint32_t l = blocksFor(length, a->memoBlockSize);
  const std::uint32_t h = heldBlocks(a, old);
  if (h != 0 && h >= l) {
    if (const std::uint32_t below = obt::allocateBelow(a, l, old.first)) {
      obt::release(a, old.first, h);
      return below;
    }
    if (l < h) obt::release(a, old.first + l, h - l);
    return old.first;
  }
  if (h != 0 && obt::extend(a, old.first, h, l - h)) return old.first;
  if (h != 0) obt::release(a, old.first, h);
  return obt::allocate(a, l);
}

struct NewValue {
  std::uint16_t type;
  std::uint32_t stored;  // the length the field records
  const std::uint8_t* data;
  std::uint64_t size;    // the bytes written
};

// Gives the field `value` in place of `old`. The old value stays whole
// until the new one is in the file: the header copy is kept aside while
// the run is placed, the old bytes too when the new run or a free run's
// zeroing covers them, the file is cut only after the write, and the
// field's reference changes last. A failed write puts the old bytes and
// the header copy back, cuts what it wrote past next-free and leaves the
// field as it was.
ErrCode rewrite(WorkArea* a, std::uint8_t* f, const FieldRef& old, const NewValue& value) {
  const fileio::Handle file = a->memoHandle;
  MemoControl* c = controlOf(a);
  std::uint8_t header[kObtHeaderSize];
  bool changed = false;
  if (c) {
    std::memcpy(header, c->header, kObtHeaderSize);
    changed = c->changed;
    c->deferCut = true;
    c->pendingCut = UINT64_MAX;
    c->pendingZeros.clear();
  }
  const std::uint32_t held = heldBlocks(a, old);
  const std::uint32_t first = placeRun(a, old, value.stored);
  if (first == 0) return 0;  // no header to allocate from: the field keeps its value
  // The old bytes are read only when the new run or a zeroing covers them.
  SavedBytes saved;
  const std::uint32_t count = blocksFor(value.stored, a->memoBlockSize);
  if (held != 0 && ((first < old.first + held && old.first < first + count) || obt::zeroesInside(a, old.first, held)))
    saved.save(file, static_cast<std::uint64_t>(old.first) * a->memoBlockSize, old.length);
  obt::writeZeroes(a);
  const std::uint64_t at = static_cast<std::uint64_t>(first) * a->memoBlockSize;
  if (fileio::writeAt(file, at, value.data, static_cast<std::uint32_t>(value.size)) !=
      static_cast<std::int64_t>(value.size)) {
    saved.restore(file);
    if (c) {
      // What the failed write left past the old next-free block belongs to
      // no value.
      std::memcpy(c->header, header, kObtHeaderSize);
      c->changed = changed;
      c->deferCut = false;
      c->pendingCut = UINT64_MAX;
      const std::uint64_t end = static_cast<std::uint64_t>(obt::nextFree(*c)) * a->memoBlockSize;
      const std::uint16_t dos = fileio::lastDosError();
      if (fileio::size(file) > static_cast<std::int64_t>(end)) (void)fileio::truncate(file, end);
      fileio::setLastDosError(dos);
    }
    return memoWriteError(a);
  }
  writeRef(f, value.type, value.stored, first);
  obt::finishCut(a, at + value.size);
  return 0;
}

std::uint32_t length(WorkArea* a, std::uint16_t field) {
  if (field >= a->fieldCount || a->fields[field].type != kFieldMemo) return 0;
  const std::uint8_t* f = fieldBytes(a, a->fieldOffsets[field]);
  if (!f) return 0;
  const FieldRef r = readRef(f);
  if (r.empty()) return 0;
  return r.type == kTypeCharacter ? r.length : 1;
}

ErrCode get(WorkArea* a, std::uint16_t offset, Value* item) {
  const std::uint8_t* f = fieldBytes(a, offset);
  if (a->memoHandle == fileio::kInvalidHandle || !f) return 0;
  const FieldRef r = readRef(f);
  if (r.empty()) {
    *item = Value::memo("");
    return 0;
  }
  const std::uint64_t at = static_cast<std::uint64_t>(r.first) * a->memoBlockSize;
  // A run in the header, or a length the file cannot hold, is a damaged
  // reference: the value reads as empty and the last error says so.
  if (r.first < firstDataBlock(a->memoBlockSize)) {
    driver::setLastError(kLastTooLong);
    *item = Value::memo("");
    return 0;
  }
  const std::int64_t size = fileio::size(a->memoHandle);
  const std::uint64_t available = size > 0 && static_cast<std::uint64_t>(size) > at ? static_cast<std::uint64_t>(size) - at : 0;
  if (r.type == kTypeCharacter) {
    if (r.length > available) {
      driver::setLastError(kLastTooLong);
      *item = Value::memo("");
      return 0;
    }
    std::string text(r.length, '\0');
    const std::int64_t got = fileio::readAt(a->memoHandle, at, text.data(), r.length);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    *item = Value::memo(std::move(text));
    return 0;
  }
  // Scalars are written shorter than their stored length of 11: read what
  // the file holds.
  const std::uint64_t want = std::min<std::uint64_t>(r.length, available);
  std::vector<std::uint8_t> bytes(want);
  const std::int64_t got = want ? fileio::readAt(a->memoHandle, at, bytes.data(), static_cast<std::uint32_t>(want)) : 0;
  const std::size_t n = got > 0 ? static_cast<std::size_t>(got) : 0;
  *item = decodeTyped(bytes.data(), bytes.data() + n);
  return 0;
}

// Gives back the field's run (under the memo lock when shared) and zeroes
// the field.
ErrCode blank(WorkArea* a, std::uint8_t* f) {
  const FieldRef r = readRef(f);
  if (a->memoHandle != fileio::kInvalidHandle && !r.empty()) {
    MemoLock lock(a, reloadHeader, flushHeaderOf);
    if (lock.ok())
      if (const std::uint32_t h = heldBlocks(a, r)) obt::release(a, r.first, h);
  }
  std::memset(f, 0, kFieldWidth);
  return 0;
}

ErrCode put(WorkArea* a, std::uint16_t offset, Value* item) {
  if (item->isBlock()) return driver::kErrDataType;
  std::uint8_t* f = fieldBytes(a, offset);
  if (!f) return driver::kErrDataType;
  const std::uint16_t type = typeCodeOf(*item);
  const bool emptyValue = type == kTypeNone || (type == kTypeCharacter && item->asString().empty());
  if (emptyValue) return blank(a, f);
  // A value with nowhere to go is refused rather than dropped.
  if (a->memoHandle == fileio::kInvalidHandle) return driver::kErrDataType;
  std::vector<std::uint8_t> encoded;
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint32_t stored;
  if (type == kTypeCharacter) {
    data = reinterpret_cast<const std::uint8_t*>(item->asString().data());
    size = item->asString().size();
    if (size > 0xFFFFFFFFu) return driver::kErrDataType;
    stored = static_cast<std::uint32_t>(size);
  } else {
    auto e = encodeTyped(*item);
    if (!e) return driver::kErrDataType;
    encoded = std::move(*e);
    data = encoded.data();
    size = encoded.size();
    stored = storedLength(*item, encoded.size());
  }
  MemoLock lock(a, reloadHeader, flushHeaderOf);
  if (!lock.ok()) return memoWriteError(a);
  if (f[0] == ' ' && f[1] == ' ') std::memset(f, 0, kFieldWidth);
  return rewrite(a, f, readRef(f), {type, stored, data, size});
}

int loadHeader(WorkArea* a, int createFlag) { return obt::loadHeader(a, createFlag); }
int flushHeader(WorkArea* a, int force) { return obt::flushHeader(a, force); }

// In shared mode the copy was written under the memo lock after every
// change; writing it again here, unlocked, could undo other processes'
// changes (a repair made at open is made again under the next lock).
void closePrepare(WorkArea* a) {
  if (!a->isShared) (void)obt::flushHeader(a, 0);
  a->memoControl.reset();
}

void empty(WorkArea* a) {
  if (a->memoHandle == fileio::kInvalidHandle) return;
  if (!writeFreshHeader(a->memoHandle, Format::kObt, a->memoBlockSize)) return;
  if (controlOf(a)) (void)obt::loadHeader(a, 0);
}

const MemoInterface kObt = engineInterface({.setVersion = setVersion, .length = length, .get = get, .put = put,
                                            .extension = extension, .loadHeader = loadHeader,
                                            .flushHeader = flushHeader, .closePrepare = closePrepare,
                                            .empty = empty});

}  // namespace

const MemoInterface& obtInterface() { return kObt; }

}  // namespace orb::memo

// The order list of a work area: opening and closing OBX files (the
// structural index with the table), order focus, order information, order
// destruction.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "driver/file_open.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/core/text.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

// Drive and directory are dropped and the rest is upper-cased, because open files are looked up by
// this form: the same name in two directories compares equal.
std::string baseNameOf(const std::string& path) {
  PathParts p = splitPath(path);
  return upper(p.name + p.ext);
}

std::string structuralName(WorkArea* a) {
  PathParts p = splitPath(a->fileName);
  return p.drive + p.dir + p.name + kIndexExtension;
}

// A tag without condition text keeps a nil forBlock, which forHolds takes as true for every
// record. After a false return the tag may be half filled, so callers drop it instead of using it.
bool prepareTag(WorkArea* a, OrderTag& t, std::string* why) {
  expr::CompileError err;
  // Only a text that names something not allowed brings a message. Other compile errors hand back
  // an empty string, and openIndexFile then falls back to its fixed text.
  auto refused = [&] {
    if (why) *why = err.code == expr::kCompileNotAllowed ? err.message : std::string();
    return false;
  };
  if (expr::compileStored(t.keyText, a, t.keyBlock, &err) != 0) return refused();
  if (!t.forText.empty() && expr::compileStored(t.forText, a, t.forBlock, &err) != 0) return refused();
  // Texts from the file are code: one that would write to the table is
  // refused like one that does not compile.
  if (expr::changesData(t.keyBlock) || expr::changesData(t.forBlock)) return false;
  // The recognised form lets makeKey build the key straight from the record buffer and skip the
  // evaluator.
  t.fast = recogniseKey(a, upper(t.keyText), t.keyBlock);
  return true;
}

std::string refusedTagText(const std::string& tag, const std::string& file, const std::string& why) {
  return "tag " + tag + " in " + file + ": " + why;
}

// `why`: for a tag whose text a stored expression may not hold, the message
// naming the tag, the file and what it names.
namespace {
// Tags are appended in directory order, which decides their slot numbers. On failure the tags read
// so far stay in f.tags, and openIndexFile throws away the whole file object with them.
bool loadTags(WorkArea* a, OrderFile& f, std::uint16_t* sub, std::string* why) {
  std::vector<obx::DirEntry> dir;
  if (!f.file->directory(dir)) { *sub = obx::kSubReadError; return false; }
  f.tags.clear();
  for (auto& d : dir) {
    // Two tags of one name: which one a name reaches is not known.
    for (auto& seen : f.tags)
      if (seen->name == d.name) { *sub = obx::kSubCorrupt; return false; }
    auto t = std::make_unique<OrderTag>();
    t->file = &f;
    t->name = d.name;
    t->headerPage = d.headerPage;
    obx::TagHeader h;
    if (std::uint16_t s = f.file->loadTag(d.headerPage, h, &t->keyText, &t->forText)) { *sub = s; return false; }
    t->tree = std::make_unique<obx::TagTree>(*f.file, h);
    t->creationFlags = h.flags;
    std::string refusal;
    if (!prepareTag(a, *t, &refusal)) {
      if (why && !refusal.empty()) *why = refusedTagText(t->name, f.name, refusal);
      *sub = obx::kSubBadExpression;
      return false;
    }
    f.tags.push_back(std::move(t));
  }
  return true;
}
}  // namespace

// Called by lockIndex once the region is locked and the change counter differs from the saved one;
// false makes lockIndex give the lock back and fail. Surviving tags keep their OrderTag object,
// since the slots and callers hold plain pointers to them.
bool takeUpTags(WorkArea* a, OrderFile& f) {
  {
    // The tag count as the file has it now (the lock reloaded only the counters).
    obx::PageRef p = f.file->headerPage();
    if (!p) return false;
    std::memcpy(f.file->mutableHeaderBytes() + obx::kHdrTagCount, p.data() + obx::kHdrTagCount, 2);
  }
  std::vector<obx::DirEntry> dir;
  if (!f.file->directory(dir)) return false;
  // First every entry is read and compiled, so that a failure changes nothing.
  struct Entry {
    OrderTag* old = nullptr;            // the object of that name, if any
    std::unique_ptr<OrderTag> fresh;    // none: the old object stands as it is
  };
  std::vector<Entry> entries(dir.size());
  // The count reveals a pure removal, which the loop cannot see: going from A, B, C to A, B, both
  // remaining entries match their old tags. A removal paired with an addition keeps the count, but
  // the new name then has no old tag.
  bool changed = dir.size() != f.tags.size();
  for (std::size_t i = 0; i < dir.size(); ++i) {
    auto t = std::make_unique<OrderTag>();
    obx::TagHeader h;
    if (f.file->loadTag(dir[i].headerPage, h, &t->keyText, &t->forText) != 0) return false;
    for (auto& o : f.tags)
      if (o->name == dir[i].name) entries[i].old = o.get();
    const OrderTag* o = entries[i].old;
    // The root is compared too, because a tree built on the old root would start its searches at
    // the wrong page. A match leaves entry.fresh empty, which means the old object is kept
    // untouched.
    if (o && o->headerPage == dir[i].headerPage && o->tree->header().root == h.root && o->keyText == t->keyText &&
        o->forText == t->forText && o->creationFlags == h.flags)
      continue;
    changed = true;
    t->file = &f;
    t->name = dir[i].name;
    t->headerPage = dir[i].headerPage;
    t->tree = std::make_unique<obx::TagTree>(*f.file, h);
    t->creationFlags = h.flags;
    // goHot never captured an old key for this tag, so goCold must derive it from the cold image
    // through takeUpKeys.
    t->takenUp = true;
    if (!prepareTag(a, *t)) return false;
    entries[i].fresh = std::move(t);
  }
  if (!changed) return true;
  // The focus is remembered by object, not by number, since numbers may shift below. The pointer
  // stays valid because dropped tags are retired, not freed.
  OrderTag* focus = controlling(a);
  std::vector<std::unique_ptr<OrderTag>> tags;
  for (auto& e : entries) {
    // Objects already moved out leave null pointers in f.tags, hence the test of t first. It also
    // keeps an entry with no old tag from matching one of those nulls.
    auto old = std::find_if(f.tags.begin(), f.tags.end(), [&](auto& t) { return t && t.get() == e.old; });
    if (old == f.tags.end()) {
      tags.push_back(std::move(e.fresh));
      continue;
    }
    if (e.fresh) **old = std::move(*e.fresh);  // the same object: whoever holds it sees the new tag
    tags.push_back(std::move(*old));
  }
  // What is left here was claimed by no directory entry. It is retired and not destroyed, because
  // a caller such as orderDestroyTag may still hold the pointer across its lockIndex call.
  for (auto& t : f.tags)
    if (t) f.retired.push_back(std::move(t));
  f.tags = std::move(tags);
  renumber(a);
  // If C was order 3 and another process removed A, C is found again in slot 2 and stays in
  // control. If the controlling tag itself is gone, the order remains 0, the natural order.
  a->currentOrder = 0;
  const auto& slots = stateOf(a).slots;
  for (std::size_t i = 1; i < slots.size(); ++i)
    if (slots[i] == focus) a->currentOrder = static_cast<std::uint16_t>(i);
  return true;
}

// An empty name means the structural index. The returned pointer is owned by the area's file list
// and dies in closeIndexFile; null means nothing was added to the list. Each retry starts again
// from opening the file.
OrderFile* openIndexFile(WorkArea* a, const std::string& given, bool report, std::uint16_t* subCode) {
  std::string name = given.empty() ? structuralName(a) : given;
  if (splitPath(name).ext.empty()) name += kIndexExtension;
  for (;;) {
    std::uint16_t mode = fileio::kNoInherit | (a->isReadOnly ? fileio::kReadOnly : fileio::kReadWrite) |
                         (a->isShared ? fileio::kShareDenyNone : fileio::kShareDenyReadWrite);
    std::string found;
    // A file that is there but cannot be opened is reported like a named
    // one; only a missing structural index passes in silence.
    const bool raise = report && (!given.empty() || fileio::exists(name));
    fileio::Handle h = driver::retryingOpen(a, name, kIndexExtension, mode, 1003, raise, &found);
    if (h == fileio::kInvalidHandle) {
      if (subCode) *subCode = 1003;
      driver::setLastError(1003);
      return nullptr;
    }
    auto f = newOrderFile(a, h, found);
    f->structural = given.empty();
    std::uint16_t sub = f->file->load();
    std::uint16_t gen = sub ? gen::kCorruption : gen::kOpen;
    std::string refusal;
    if (sub == 0) {
      // Set before lockIndex compares it with the file's counter, so only a change made between
      // load and the lock counts as foreign.
      f->savedCounter = f->file->changeCounter();
      bool locked = lockIndex(a, *f, false);
      if (!loadTags(a, *f, &sub, &refusal) && sub == 0) sub = obx::kSubCorrupt;
      if (locked) unlockIndex(a, *f, false);
    }
    if (sub == 0) {
      auto& s = stateOf(a);
      s.files.push_back(std::move(f));
      renumber(a);
      return s.files.back().get();
    }
    // Cached pages are filed under the handle, and the system may give the same handle value to
    // the next file opened, so they go before the close.
    PageCache::global().discardFile(h);
    fileio::close(h);
    if (subCode) *subCode = sub;
    driver::setLastError(sub);
    if (!report) return nullptr;
    const char* text = !refusal.empty()              ? refusal.c_str()
                       : sub == obx::kSubBadExpression ? "Bad index expression!"
                       : sub == obx::kSubCorrupt   ? "Index corruption detected!" : nullptr;
    ErrorInfo e = indexError(sub, gen, found, text);
    e.flags = kFlagRetry;
    if (raiseIndexError(a, e) != 1) return nullptr;
  }
}

// The file leaves the list even when writing fails; the result only tells whether everything
// reached the disk. f and its tags are freed here, so callers must not use them afterwards. A
// failed close is reported only if no write error was reported before it.
ErrCode closeIndexFile(WorkArea* a, OrderFile* f) {
  auto& s = stateOf(a);
  bool written = f->file->flush(true);
  if (written && !f->shared && f->file->headerChanged() && !f->file->writeHeader()) written = false;
  if (!written) reportWriteError(*f, fileio::lastDosError());
  PageCache::global().discardFile(f->handle);
  if (!fileio::close(f->handle) && written) {
    reportWriteError(*f, fileio::lastDosError());
    written = false;
  }
  std::size_t first = 1;
  for (auto& g : s.files) {
    if (g.get() == f) break;
    first += g->tags.size();
  }
  std::size_t n = f->tags.size();
  // With files of 3, 2 and 2 tags, closing the second gives first 4 and n 2: order 6 becomes 4,
  // order 5 falls back to natural order, and order 2 is unchanged.
  if (a->currentOrder >= first + n) a->currentOrder = static_cast<std::uint16_t>(a->currentOrder - n);
  else if (a->currentOrder >= first) a->currentOrder = 0;
  for (auto it = s.files.begin(); it != s.files.end(); ++it)
    if (it->get() == f) { s.files.erase(it); break; }
  renumber(a);
  return written ? kSuccess : kFailure;
}

namespace {

ErrCode orderListClear(WorkArea* a) {
  // The hot record's keys must be written while its indexes are still open. If that is refused
  // nothing is closed, and the table's close then calls abandonUnkeyedRecord.
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  auto& s = stateOf(a);
  ErrCode rc = kSuccess;
  // Runs backwards because closeIndexFile erases the entry from this same list.
  for (std::size_t i = s.files.size(); i-- > 0;) {
    OrderFile* f = s.files[i].get();
    if ((f->structural && i == 0) || f->stayOpen) continue;
    if (closeIndexFile(a, f) != kSuccess) rc = kFailure;
  }
  a->currentOrder = 0;
  return rc;
}

// An order value: number, tag name (with an optional bag), or NIL.
int resolveOrder(WorkArea* a, const Value& order, const Value& bag) {
  auto& s = stateOf(a);
  std::string bagName = bag.isString() ? upper(bag.asString()) : "";
  while (!bagName.empty() && bagName.front() == ' ') bagName.erase(0, 1);
  while (!bagName.empty() && bagName.back() == ' ') bagName.pop_back();
  // The extension is added before baseNameOf, so "cust" and a full path to the same file name end
  // in one comparable form.
  if (!bagName.empty() && splitPath(bagName).ext.empty()) bagName += kIndexExtension;
  if (!bagName.empty()) bagName = baseNameOf(bagName);
  // Returned without a range check, so each caller tests it against the orders it has. Otherwise 0
  // stands for no order and -1 for a name that was not found.
  if (order.isNumeric()) return static_cast<int>(order.asInteger());
  if (order.isNil()) {
    if (bagName.empty()) return 0;
    for (std::size_t i = 1; i < s.slots.size(); ++i)
      if (s.slots[i]->file->name == bagName) return static_cast<int>(i);
    return -1;
  }
  if (!order.isString()) return -1;
  std::string name = upper(order.asString());
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return 0;
  // Longer names are cut before comparing: "CUSTOMERNAME" looks for "CUSTOMERNA".
  if (name.size() > 10) name.resize(10);
  for (std::size_t i = 1; i < s.slots.size(); ++i)
    if (s.slots[i]->name == name && (bagName.empty() || s.slots[i]->file->name == bagName)) return static_cast<int>(i);
  return -1;
}

ErrCode orderListAdd(WorkArea* a, OrderInfoArgs* info) {
  // Tags opened while a record is hot would lack the old key that goHot captures, so the record is
  // written first.
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  std::string name = info && info->bagName.isString() ? info->bagName.asString() : "";
  std::string probe = name;
  if (splitPath(probe).ext.empty()) probe += kIndexExtension;
  // A file already open (the structural index included) is not opened twice.
  for (auto& f : stateOf(a).files)
    if (f->name == baseNameOf(probe)) {
      if (info) info->result = Value::logical(true);
      return a->methods->goTop(a);
    }
  bool hadOrders = a->orderCount > 0;
  OrderFile* f = openIndexFile(a, name, true);
  if (!f) {
    if (info) info->result = Value::logical(false);
    return kFailure;
  }
  // An order already in control keeps it. Otherwise the new file's first tag takes over: behind a
  // file with 2 tags that is slot 3.
  if (!hadOrders || a->currentOrder == 0) {
    std::size_t first = 1;
    for (auto& g : stateOf(a).files) {
      if (g.get() == f) break;
      first += g->tags.size();
    }
    if (!f->tags.empty()) a->currentOrder = static_cast<std::uint16_t>(first);
  }
  if (info) info->result = Value::logical(true);
  return a->methods->goTop(a);
}

// The result is the name of the order that was in control before the call. An unknown or
// out-of-range order changes nothing and still returns success.
ErrCode orderListFocus(WorkArea* a, OrderInfoArgs* info) {
  OrderTag* t = controlling(a);
  Value old = Value::string(t ? t->name : "");
  if (info && (!info->order.isNil() || info->bagName.isString())) {
    int n = resolveOrder(a, info->order, info->bagName);
    if (n >= 0 && n <= a->orderCount) {
      // Neither tree's position can be trusted to match the record after a switch; an invalid tree
      // makes the next skipRaw look the record up again.
      if (t) t->tree->invalidate();
      a->currentOrder = static_cast<std::uint16_t>(n);
      if (OrderTag* nt = controlling(a)) nt->tree->invalidate();
    }
  }
  if (info) info->result = old;
  return 0;
}

ErrCode orderInfo(WorkArea* a, std::uint16_t code, OrderInfoArgs* info) {
  if (!info) return 0;
  if (code == 8) { info->result = Value::string(kIndexExtension); return 0; }
  int n = info->order.isNil() && !info->bagName.isString() ? a->currentOrder : resolveOrder(a, info->order, info->bagName);
  auto& s = stateOf(a);
  OrderTag* t = n >= 1 && static_cast<std::size_t>(n) < s.slots.size() ? s.slots[n] : nullptr;
  switch (code) {
    case 1: info->result = Value::string(t ? t->forText : ""); break;
    case 2: info->result = Value::string(t ? t->keyText : ""); break;
    case 3:
    case 6: info->result = Value::integer(t ? n : 0); break;
    case 4: {
      std::uint32_t r = a->recordNumber;
      if (t) {
        // Validity is tested after locking, because lockIndex invalidates the trees when another
        // process has changed the file.
        bool locked = lockIndex(a, *t->file, false);
        if (!t->tree->valid()) positionOnRecord(a, *t);
        r = t->tree->currentRecord();
        if (locked) unlockIndex(a, *t->file, false);
      }
      info->result = Value::integer(r);
      break;
    }
    case 5: info->result = Value::string(t ? t->name : ""); break;
    case 7: info->result = Value::string(t ? t->file->name : ""); break;
    default: break;
  }
  return 0;
}

}  // namespace

ErrCode orderDestroyTag(WorkArea* a, OrderTag* t);

ErrCode orderDestroyTag(WorkArea* a, OrderTag* t) {
  OrderFile* f = t->file;
  if (f->tags.size() == 1) {
    // Other processes would go on with the deleted file, apart from
    // everyone else: the last tag of a shared file stays.
    if (f->shared) {
      driver::raiseError(a, driver::kErrShared, gen::kShared);
      return kFailure;
    }
    // Copied first, since closeIndexFile frees f.
    std::string path = f->fullPath;
    (void)closeIndexFile(a, f);  // the file goes anyway
    fileio::remove(path);
    return 0;
  }
  // The lock may take up other processes' changes first (the order list too).
  if (!lockIndex(a, *f, true)) return kFailure;
  std::size_t first = 1;
  for (auto& g : stateOf(a).files) {
    if (g.get() == f) break;
    first += g->tags.size();
  }
  // Slots count from 1, so 0 after the loop means t is no longer in the file's list: lockIndex may
  // just have retired it.
  std::size_t slot = 0;
  std::vector<obx::DirEntry> dir;
  if (!f->file->directory(dir)) { unlockIndex(a, *f, false); return kFailure; }
  for (std::size_t i = 0; i < f->tags.size(); ++i)
    if (f->tags[i].get() == t) {
      slot = first + i;
      dir.erase(dir.begin() + static_cast<std::ptrdiff_t>(i));
      // This destroys t, and the slots table still points at it until renumber runs below.
      f->tags.erase(f->tags.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  if (slot == 0) {  // another process removed it already
    unlockIndex(a, *f, false);
    return 0;
  }
  (void)f->file->writeDirectory(dir);
  (void)f->file->flush(!f->shared);
  if (!f->shared) (void)f->file->writeHeader();
  // Passing true bumps the change counter of a shared file, which is how other processes notice
  // the shorter directory. For an exclusive file unlockIndex does nothing, hence the separate
  // header write above.
  unlockIndex(a, *f, true);
  // With files of 2 and 3 tags, removing the second file's middle tag gives slot 4: order 4 falls
  // back to 0 and order 5 becomes 4.
  if (a->currentOrder == slot) a->currentOrder = 0;
  else if (a->currentOrder > slot) a->currentOrder--;
  renumber(a);
  return 0;
}

namespace {

ErrCode orderDestroy(WorkArea* a, OrderInfoArgs* info) {
  for (;;) {
    int n = info ? resolveOrder(a, info->order, info->bagName) : 0;
    if (n > a->orderCount) {
      driver::raiseError(a, 1050, gen::kNoOrder);
      return kFailure;
    }
    // The number 0 names the controlling order here. If there is none, n stays 0 and the call
    // succeeds without removing anything; an unknown name or a blank one raises a retryable error
    // instead.
    if (n == 0 && info && info->order.isNumeric()) n = a->currentOrder;
    if (n <= 0) {
      if (n == 0 && !(info && info->order.isString())) return 0;
      std::string name = info && info->order.isString() ? info->order.asString() : "";
      if (driver::raiseError(a, 1050, gen::kNoOrder, 0, kFlagRetry, name) == 1) continue;
      if (info) info->result = Value::logical(false);
      return kFailure;
    }
    ErrCode rc = orderDestroyTag(a, stateOf(a).slots[n]);
    if (info) info->result = Value::logical(rc == 0);
    return rc;
  }
}

}  // namespace

int resolveOrderValue(WorkArea* a, const Value& order, const Value& bag) { return resolveOrder(a, order, bag); }

// Exposed to the registration table.
ErrCode methodOrderListAdd(WorkArea* a, OrderInfoArgs* i) { return orderListAdd(a, i); }
// Also called directly by the table's close, which then closes the files this one leaves open.
ErrCode methodOrderListClear(WorkArea* a) { return orderListClear(a); }
ErrCode methodOrderListFocus(WorkArea* a, OrderInfoArgs* i) { return orderListFocus(a, i); }
ErrCode methodOrderInfo(WorkArea* a, std::uint16_t c, OrderInfoArgs* i) { return orderInfo(a, c, i); }
ErrCode methodOrderDestroy(WorkArea* a, OrderInfoArgs* i) { return orderDestroy(a, i); }

}  // namespace orb::orbobx

// DBFNTX: registration, the order table of an area and every overridden
// method. See dbfntx.h for what it offers and ntx_format.h for the files.
#include "ntx/dbfntx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/locking.h"
#include "driver/obdbf.h"
#include "driver/table_access.h"
#include "driver/table_rewrite.h"
#include "host/expr/expr.h"
#include "host/core/byte_order.h"
#include "host/core/settings.h"
#include "host/core/text.h"
#include "memo/memo.h"
#include "ntx/ntx_index.h"
#include "ntx/ntx_tree.h"

namespace orb::dbfntx {

namespace {

constexpr std::uint16_t kErrBadKey = 1026;
constexpr std::uint16_t kErrNoOrder = 1050;
constexpr std::uint16_t kErrTooManyOrders = 1051;
constexpr std::uint16_t kErrConditional = 1052;

std::uint16_t openMode(const WorkArea* a) {
  return static_cast<std::uint16_t>((a->isReadOnly ? fileio::kReadOnly : fileio::kReadWrite) |
                                    (a->isShared ? fileio::kShareDenyNone : fileio::kShareDenyReadWrite));
}

enum class Held : std::uint8_t { kNone, kRead, kWrite };

// One open index file: its header values (image, whose entries are only
// filled while a build runs), its tree in the file and what key maintenance
// keeps between goHot and goCold.
struct Order {
  std::string name;              // the file's base name, upper case (ORDNAME())
  std::string path;              // full file name
  fileio::Handle handle = fileio::kInvalidHandle;
  ntx::IndexImage image;
  ntx::Tree tree;
  bool shared = false;           // the file is open to other processes: lock around each use
  Held held = Held::kNone;
  Value keyBlock;
  ItemType keyType = ItemType::kNil;  // the type of value the key expression gives
  std::string oldKey, newKey;    // the record's key when it went hot; its key now
  bool oldValid = false;         // oldKey holds the key of an existing record
  // The entry the area stands on (cursorEntry, at cursor while the tree's
  // stamp is cursorStamp): skips go on from it while it names the current
  // record, so a walk through the order always advances, even over an
  // entry whose key its record no longer has.
  ntx::Path cursor;
  ntx::TreeEntry cursorEntry;
  std::uint64_t cursorStamp = 0;
  ~Order() {
    if (handle != fileio::kInvalidHandle) fileio::close(handle);
  }
};

// Takes the order's lock region for one operation on a shared file and
// reads the header again, so that another process's changes are seen; a
// held lock is kept (a read lock becomes a write lock when asked). The
// outermost holder releases it; a released write lock first writes every
// changed page and the header with its version raised, so that the other
// processes read the file again.
class OrderLock {
 public:
  OrderLock(WorkArea* a, Order& o, bool write) : a_(a), o_(o) {
    if (!o.shared) return;
    if (o.held == Held::kWrite || (o.held == Held::kRead && !write)) return;
    if (o.held == Held::kRead) driver::unlockRegion(o.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
    else took_ = true;
    (void)(write ? driver::blockingLock(o.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength)
                 : driver::blockingLock(o.handle, driver::kIndexReadOffset, driver::kIndexReadLength));
    o.held = write ? Held::kWrite : Held::kRead;
    (void)o.tree.reload();  // a header it cannot read leaves the tree damaged
  }
  ~OrderLock() {
    if (!took_) return;
    if (o_.held == Held::kWrite) {
      if (!o_.tree.flush())
        driver::raiseError(a_, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, o_.path);
      driver::unlockRegion(o_.handle, driver::kIndexWriteOffset, driver::kIndexWriteLength);
    } else {
      driver::unlockRegion(o_.handle, driver::kIndexReadOffset, driver::kIndexReadLength);
    }
    o_.held = Held::kNone;
  }
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;

 private:
  WorkArea* a_;
  Order& o_;
  bool took_ = false;
};

struct State : AreaExtension {
  std::vector<std::unique_ptr<Order>> orders;  // order n is orders[n - 1]
  OrderCondInfo pending;                       // for the next orderCreate (ORDCONDSET)
};

State& stateOf(WorkArea* a) {
  if (!a->indexState) a->indexState = std::make_unique<State>();
  return static_cast<State&>(*a->indexState);
}
const State* stateOf(const WorkArea* a) { return static_cast<const State*>(a->indexState.get()); }

MethodTable& super() {
  static MethodTable t;
  return t;
}

Order* controlling(WorkArea* a) {
  if (!a->indexState || a->currentOrder == 0) return nullptr;
  auto& orders = stateOf(a).orders;
  return a->currentOrder <= orders.size() ? orders[a->currentOrder - 1].get() : nullptr;
}

void renumber(WorkArea* a) { a->orderCount = static_cast<std::uint16_t>(stateOf(a).orders.size()); }

// The key of the current record for an order; false (error raised) when the
// expression fails or gives a value of another type.
bool makeKey(WorkArea* a, Order& o, std::string& out) {
  Value v;
  if (expr::evaluate(o.keyBlock, v) == 0 &&
      ntx::encodeKey(v, o.image.keyLength, o.image.decimals, out))
    return true;
  driver::raiseError(a, driver::kErrDataType, gen::kDataType, 0, 0, o.path);
  return false;
}

// Writes the order's changed pages and header.
bool writeOrder(WorkArea* a, Order& o) {
  if (o.tree.flush()) return true;
  driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, o.path);
  return false;
}

// Writes the entries built in the image as the whole file, balanced, and
// lets them go; the version is raised so that other processes read it anew.
bool writeBuilt(WorkArea* a, Order& o) {
  o.image.version = static_cast<std::uint16_t>(o.tree.version() + 1);
  const bool ok = ntx::writeIndex(o.handle, o.image);
  o.image.entries = {};
  if (ok && o.tree.attach(o.handle, o.image.keyLength)) return true;
  driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, o.path);
  return false;
}

// False, with the corruption error raised, when a page of the order's file
// failed its check.
bool sound(WorkArea* a, Order& o) {
  if (!o.tree.damaged()) return true;
  driver::raiseError(a, driver::kErrCorrupt, gen::kCorruption, 0, 0, o.path);
  return false;
}

bool writeAll(WorkArea* a) {
  bool ok = true;
  if (a->indexState)
    for (auto& o : stateOf(a).orders) ok = writeOrder(a, *o) && ok;
  return ok;
}

ErrCode closeAll(WorkArea* a) {
  const bool ok = writeAll(a);
  if (a->indexState) stateOf(a).orders.clear();
  a->currentOrder = 0;
  a->orderCount = 0;
  return ok ? kSuccess : kFailure;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The file name of an index: ".NTX" added when the name has none.
std::string indexName(std::string_view name) {
  std::string n(name);
  if (splitPath(n).ext.empty()) n += kIndexExtension;
  return n;
}

// The first entry whose key's first `c` bytes do not sort before `key`
// (with `after`: that sort after it).
bool boundByKey(Order& o, const std::string& key, std::uint32_t c, bool after, ntx::Path& p) {
  return o.tree.lowerBound(
      [&](const char* k, std::uint32_t) {
        const int r = std::memcmp(k, key.data(), c);
        return after ? r <= 0 : r < 0;
      },
      p);
}

bool insertEntry(Order& o, const ntx::TreeEntry& e) {
  if (o.image.unique) {
    ntx::Path p;
    ntx::TreeEntry there;
    if (boundByKey(o, e.key, o.image.keyLength, false, p) && o.tree.entryAt(p, there) && there.key == e.key)
      return true;  // the key is there already
  }
  return o.tree.insert(e);
}

// The key type class of a value: memo keys are character keys.
ItemType keyClass(const Value& v) {
  switch (v.type()) {
    case ItemType::kMemo: return ItemType::kCharacter;
    case ItemType::kInteger: return ItemType::kDouble;
    default: return v.type();
  }
}

// Compiles an order's key in the area; a key text that would write to the
// table is refused. A key read from the file (`err` given) is data, not a
// program: it compiles as a stored expression, and err says what it names
// that a stored expression may not.
bool compileKey(WorkArea* a, const std::string& text, Value& block, expr::CompileError* err = nullptr) {
  const ErrCode rc = err ? expr::compileStored(text, a, block, err) : expr::compile(text, a, block);
  return rc == 0 && !expr::changesData(block);
}

// Whether an index can belong to a table of `records` records: no entry
// past the last record and, unless unique, one entry per record. An index
// that missed appends (written by another program, or not written back
// before a crash) fails here instead of giving wrong answers.
bool fitsTable(const ntx::IndexImage& image, std::uint32_t records) {
  if (!image.unique && image.entries.size() != records) return false;
  return std::none_of(image.entries.begin(), image.entries.end(),
                      [&](const ntx::Entry& e) { return e.record > records; });
}

// The keys of records a shared appender counted but died before keying (it
// writes its record and the table's count before its keys), added to an
// exclusive order's image, which then replaces the file. False (nothing
// changed) when the image is not the table's entries with only some
// records' keys missing.
bool addMissingKeys(WorkArea* a, Order& o, std::uint32_t records) {
  auto& es = o.image.entries;
  if (o.image.unique || es.size() >= records) return false;
  std::vector<bool> keyed(static_cast<std::size_t>(records) + 1, false);
  for (const ntx::Entry& e : es) {
    if (e.record == 0 || e.record > records || keyed[e.record]) return false;
    keyed[e.record] = true;
  }
  for (std::uint32_t r = 1; r <= records; ++r) {
    if (keyed[r]) continue;
    ntx::Entry e{{}, r};
    if (super().goTo(a, r) != 0 || !makeKey(a, o, e.key)) return false;
    es.push_back(std::move(e));
  }
  std::sort(es.begin(), es.end());
  // Beside the file the index's name leads to, with its mode and owner.
  std::string temp = driver::rewriteFileName(o.path, ".$NX");
  const fileio::Handle h = fileio::createReplacement(
      temp, o.path, fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareDenyReadWrite, &temp);
  if (h == fileio::kInvalidHandle) return false;
  o.image.version = static_cast<std::uint16_t>(o.image.version + 1);
  if (!ntx::writeIndex(h, o.image) || !fileio::commit(h) || !fileio::replaceWith(h, o.path) ||
      !o.tree.attach(h, o.image.keyLength)) {
    fileio::close(h);
    fileio::remove(temp);
    return false;
  }
  fileio::close(o.handle);
  o.handle = h;
  return true;
}

// The same in a shared table, where records without keys may belong to
// appenders still at work: a shared appender holds its new record's lock
// (or the file lock) until its keys are in, so a record without a key whose
// lock this process can take lost its appender, and its key is added here,
// under the order's write lock, unless it came meanwhile.
void addOrphanKeys(WorkArea* a, Order& o, std::uint32_t records) {
  // Only records the header counts: one past it (an appender that died
  // before its count) is not the table's until the count is repaired.
  std::uint8_t count[4];
  if (fileio::readAt(a->tableHandle, 4, count, 4) != 4) return;
  records = std::min(records, orb::getU32(count));
  const auto& es = o.image.entries;
  if (o.image.unique || es.size() >= records) return;
  std::vector<bool> keyed(static_cast<std::size_t>(records) + 1, false);
  for (const ntx::Entry& e : es)
    if (e.record <= records) keyed[e.record] = true;
  constexpr std::uint32_t kRecordRegion = 1000000000u;  // + r: record r's lock
  OrderLock lock(a, o, true);
  for (std::uint32_t r = 1; r <= records; ++r) {
    if (keyed[r] || !driver::lockPrimitive(a->tableHandle, kRecordRegion + r, 1)) continue;
    ntx::TreeEntry e{{}, r};
    ntx::Path p;
    if (super().goTo(a, r) == 0 && makeKey(a, o, e.key) && !o.tree.find(e, p) && !o.tree.damaged())
      (void)insertEntry(o, e);
    driver::unlockRegion(a->tableHandle, kRecordRegion + r, 1);
  }
}

// Opens an existing index file as the next order; nullptr after the error.
Order* openOrder(WorkArea* a, std::string_view name) {
  if (stateOf(a).orders.size() >= kMaxOrders) {
    driver::raiseError(a, kErrTooManyOrders, gen::kLimit, 0, 0, indexName(name));
    return nullptr;
  }
  auto o = std::make_unique<Order>();
  o->handle = driver::retryingOpen(a, name, kIndexExtension, openMode(a), driver::kErrOpenTable, true, &o->path);
  if (o->handle == fileio::kInvalidHandle) return nullptr;
  o->shared = a->isShared;
  Value sample;
  std::uint32_t records = 0;
  (void)a->methods->recordCount(a, &records);
  bool ok;
  {
    // The whole tree is checked once at open; pages read later are checked
    // one by one as they come.
    OrderLock lock(a, *o, false);
    ok = ntx::readIndex(o->handle, o->image) && o->tree.attach(o->handle, o->image.keyLength);
  }
  // A shared table may have records whose keys another process has yet to
  // add (or keys of records appended since the count was read): only an
  // exclusive one must fit its table exactly, once the keys a dead appender
  // left out are in.
  expr::CompileError err;
  const bool compiled = ok && compileKey(a, o->image.keyText, o->keyBlock, &err);
  if (ok && !compiled && err.code == expr::kCompileNotAllowed) {
    const PathParts p = splitPath(o->path);
    driver::raiseDescribed(a, kSeverityError, driver::kErrCorrupt, gen::kCorruption,
                           "key in " + upper(p.name + p.ext) + ": " + err.message, o->path);
    return nullptr;
  }
  ok = compiled && expr::evaluate(o->keyBlock, sample) == 0;
  if (ok && !o->shared && !fitsTable(o->image, records)) ok = addMissingKeys(a, *o, records);
  if (ok && o->shared) addOrphanKeys(a, *o, records);
  if (!ok) {
    driver::raiseError(a, driver::kErrCorrupt, gen::kCorruption, 0, 0, o->path);
    return nullptr;
  }
  o->image.entries = {};
  o->keyType = keyClass(sample);
  o->name = upper(splitPath(o->path).name);
  stateOf(a).orders.push_back(std::move(o));
  renumber(a);
  return stateOf(a).orders.back().get();
}

// ---- navigation ----

// After a damaged page: the area goes to the phantom record (eof), so that
// a walk through the order ends.
ErrCode lost(WorkArea* a) {
  (void)super().goTo(a, 0);
  return kFailure;
}

// Goes to the record of the entry at `p` (the phantom record for the end)
// and remembers the entry.
ErrCode goToEntry(WorkArea* a, Order& o, const ntx::Path& p) {
  o.cursor = p;
  if (p.empty() || !o.tree.entryAt(p, o.cursorEntry)) {
    o.cursor.clear();
    o.cursorEntry = {};
    return super().goTo(a, 0);
  }
  o.cursorStamp = o.tree.stamp();
  return super().goTo(a, o.cursorEntry.record);
}

// goTop and goBottom: the first or the last entry, then past what the
// filter hides, away from that end.
ErrCode goEnd(WorkArea* a, bool top) {
  Order* o = controlling(a);
  if (!o) return top ? super().goTop(a) : super().goBottom(a);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  OrderLock lock(a, *o, false);
  a->atTop = top ? 1 : 0;
  a->atBottom = top ? 0 : 1;
  ntx::Path p;
  (void)(top ? o->tree.first(p) : o->tree.last(p));
  if (!sound(a, *o)) return lost(a);
  if (ErrCode rc = goToEntry(a, *o, p)) return rc;
  ErrCode rc = a->methods->skipFilter(a, top ? 1 : -1);
  if (a->isEof) a->recordNumber = a->recordCount + 1;
  return rc;
}
ErrCode goTop(WorkArea* a) { return goEnd(a, true); }
ErrCode goBottom(WorkArea* a) { return goEnd(a, false); }

ErrCode skipRaw(WorkArea* a, std::int32_t k) {
  Order* o = controlling(a);
  if (!o || k == 0) return super().skipRaw(a, k);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  OrderLock lock(a, *o, false);
  ntx::Path p;
  if (!a->isPositioned) {
    // From the phantom record only a move back leads into the order.
    if (k > 0 || !o->tree.first(p)) return sound(a, *o) ? goToEntry(a, *o, {}) : lost(a);
    p.clear();
  } else if (o->cursorEntry.record == a->recordNumber && !o->cursor.empty() &&
             (o->cursorStamp == o->tree.stamp() || o->tree.find(o->cursorEntry, p))) {
    if (o->cursorStamp == o->tree.stamp()) p = o->cursor;
  } else {
    ntx::TreeEntry here{{}, a->recordNumber};
    if (!makeKey(a, *o, here.key)) return kFailure;
    ntx::TreeEntry at;
    const bool exact = o->tree.lowerBound(
                           [&](const char* key, std::uint32_t r) {
                             const int c = std::memcmp(key, here.key.data(), here.key.size());
                             return c != 0 ? c < 0 : r < here.record;
                           },
                           p) &&
                       o->tree.entryAt(p, at) && at.record == here.record && at.key == here.key;
    // A record without its entry (a unique order's duplicate) stands just
    // before the next key: a step forward lands on that key.
    if (!exact && k > 0) --k;
  }
  for (; k > 0 && !p.empty(); --k) (void)o->tree.next(p);
  for (; k < 0; ++k)
    if (!o->tree.prev(p)) {
      // Ran off the top: stay on the first key with bof set.
      if (!sound(a, *o)) return lost(a);
      const bool any = o->tree.first(p);
      ErrCode rc = goToEntry(a, *o, p);
      a->isBof = 1;
      a->isEof = !any;
      return rc;
    }
  if (!sound(a, *o)) return lost(a);
  return goToEntry(a, *o, p);
}

ErrCode seek(WorkArea* a, bool soft, const Value* value, bool findLast) {
  Order* o = controlling(a);
  if (!o) {
    driver::raiseError(a, kErrNoOrder, gen::kNoOrder);
    return kFailure;
  }
  std::string key;
  std::uint32_t c = 0;
  if (!value || keyClass(*value) != o->keyType ||
      !ntx::encodeKey(*value, o->image.keyLength, o->image.decimals, key, &c)) {
    driver::raiseError(a, driver::kErrDataType, gen::kDataType);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  OrderLock lock(a, *o, false);
  ntx::Path p;
  ntx::TreeEntry at;
  const bool hit = boundByKey(*o, key, c, false, p) && o->tree.entryAt(p, at) && at.key.compare(0, c, key, 0, c) == 0;
  if (hit && findLast) {
    (void)boundByKey(*o, key, c, true, p);
    (void)o->tree.prev(p);
  }
  if (!hit && !soft) p.clear();
  if (!sound(a, *o)) return lost(a);
  if (ErrCode rc = goToEntry(a, *o, p)) return rc;
  bool found = hit;
  if (a->isPositioned && (!a->filter.block.isNil() || settings().deleted)) {
    const std::uint32_t here = a->recordNumber;
    (void)a->methods->skipFilter(a, 1);
    if (a->isPositioned && a->recordNumber != here) {
      std::string now;
      if (makeKey(a, *o, now)) {
        found = now.compare(0, c, key, 0, c) == 0;
        if (!found && !soft) (void)super().goTo(a, 0);
      }
    }
  }
  if (!a->isPositioned) found = false;
  a->isBof = a->recordCount == 0;
  a->isFound = found;
  return 0;
}

ErrCode forceRelation(WorkArea* a) {
  if (!controlling(a) || !a->pendingRelation) return super().forceRelation(a);
  Relation* rel = a->pendingRelation;
  a->pendingRelation = nullptr;
  if (!rel->parent || rel->parent->isEof) return super().goTo(a, 0);
  Value v;
  if (expr::evaluate(rel->keyBlock, v) != 0) return super().goTo(a, 0);
  return a->methods->seek(a, false, &v, false);
}

// ---- key maintenance ----

ErrCode goHot(WorkArea* a) {
  if (ErrCode rc = super().goHot(a)) return rc;
  if (!a->indexState) return 0;
  for (auto& o : stateOf(a).orders) {
    o->oldValid = false;
    if (a->isPositioned && !a->recordAppended) o->oldValid = makeKey(a, *o, o->oldKey);
  }
  return 0;
}

ErrCode goCold(WorkArea* a) {
  if (!a->indexState || !a->recordHot || stateOf(a).orders.empty()) return super().goCold(a);
  auto& orders = stateOf(a).orders;
  const bool appended = a->recordAppended;
  const std::uint32_t record = a->recordNumber;
  // Every new key first: a key that cannot be made refuses the write (the
  // record stays hot) before any order changed.
  for (auto& o : orders)
    if (!makeKey(a, *o, o->newKey)) return kFailure;
  if (ErrCode rc = super().goCold(a)) return rc;
  ErrCode rc = 0;
  for (auto& o : orders) {
    const bool moved = appended || !o->oldValid || o->oldKey != o->newKey;
    if (moved) {
      OrderLock lock(a, *o, true);
      if (!appended && o->oldValid) (void)o->tree.remove(ntx::TreeEntry{o->oldKey, record});
      if (!insertEntry(*o, ntx::TreeEntry{o->newKey, record}) || !sound(a, *o)) rc = kFailure;
    }
    o->oldValid = false;
  }
  return rc;
}

// ---- building ----

// Reads every record's key into the order (after the EVAL block, every
// `step` records, may stop it: false then).
bool buildEntries(WorkArea* a, Order& o, const OrderCondInfo& cond) {
  std::uint32_t count = 0;
  (void)a->methods->recordCount(a, &count);
  auto& es = o.image.entries;
  es.clear();
  es.reserve(count);
  const std::uint32_t step = cond.step ? cond.step : 1;
  for (std::uint32_t r = 1; r <= count; ++r) {
    if (super().goTo(a, r) != 0) return false;
    ntx::Entry e{{}, r};
    if (!makeKey(a, o, e.key)) return false;
    es.push_back(std::move(e));
    if (!cond.evalBlock.isNil() && r % step == 0) {
      Value go;
      if (expr::evaluate(cond.evalBlock, go) != 0 || (go.type() == ItemType::kLogical && !go.asLogical()))
        return false;
    }
  }
  std::sort(es.begin(), es.end());
  if (o.image.unique)
    es.erase(std::unique(es.begin(), es.end(), [](const ntx::Entry& x, const ntx::Entry& y) { return x.key == y.key; }),
             es.end());
  return true;
}

ErrCode orderCondition(WorkArea* a, OrderCondInfo* info) {
  stateOf(a).pending = info ? *info : OrderCondInfo{};
  return 0;
}

ErrCode orderCreate(WorkArea* a, OrderCreateInfo* info) {
  if (!info) return kFailure;
  // The pending conditions are used by this creation, whatever its outcome.
  OrderCondInfo pending = std::exchange(stateOf(a).pending, OrderCondInfo{});
  if (!info->condition.active && pending.active) info->condition = pending;
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (!info->condition.forText.empty() || !info->condition.forBlock.isNil()) {
    driver::raiseError(a, kErrConditional, gen::kUnsupported);
    return kFailure;
  }
  const std::string file = indexName(info->bagName.empty() ? info->tagName : info->bagName);
  auto o = std::make_unique<Order>();
  o->image.keyText = info->keyText;
  o->image.unique = info->unique;
  if (!info->keyBlock.isNil()) {
    o->keyBlock = info->keyBlock;
  } else if (!compileKey(a, info->keyText, o->keyBlock)) {
    driver::raiseError(a, kErrBadKey, gen::kSyntax, 0, 0, file);
    return kFailure;
  }
  // The key's shape from the first record (or the blank phantom record).
  std::uint32_t count = 0;
  (void)a->methods->recordCount(a, &count);
  (void)super().goTo(a, count ? 1 : 0);
  Value sample;
  const ntx::KeyShape shape =
      expr::evaluate(o->keyBlock, sample) == 0 ? ntx::shapeOf(sample) : ntx::KeyShape{};
  if (shape.keyLength == 0 || shape.keyLength > ntx::kMaxKeyLength || info->keyText.size() > ntx::kMaxExpression) {
    driver::raiseError(a, kErrBadKey, gen::kDataWidth, 0, 0, file);
    return kFailure;
  }
  o->keyType = keyClass(sample);
  o->image.keyLength = shape.keyLength;
  o->image.decimals = shape.decimals;
  // INDEX ON without ADDITIVE closes the open indexes; a file of the same
  // name is closed before it is made again in any case.
  if (!info->condition.additive) {
    if (closeAll(a) != kSuccess) return kFailure;
  } else {
    auto& orders = stateOf(a).orders;
    const std::string base = upper(splitPath(file).name);
    std::erase_if(orders, [&](const auto& p) { return p->name == base; });
    if (a->currentOrder > orders.size()) a->currentOrder = 0;
    renumber(a);
    if (orders.size() >= kMaxOrders) {
      driver::raiseError(a, kErrTooManyOrders, gen::kLimit, 0, 0, file);
      return kFailure;
    }
  }
  o->handle = driver::retryingOpen(a, file, kIndexExtension, openMode(a) | fileio::kCreate,
                                   driver::kErrCreateTable, true, &o->path);
  if (o->handle == fileio::kInvalidHandle) return kFailure;
  o->name = upper(splitPath(o->path).name);
  o->shared = a->isShared;
  const bool built = buildEntries(a, *o, info->condition);
  if (!built || !writeBuilt(a, *o)) {
    const std::string path = o->path;
    o.reset();
    fileio::remove(path);
    (void)super().goTo(a, 0);
    return kFailure;
  }
  stateOf(a).orders.push_back(std::move(o));
  renumber(a);
  a->currentOrder = a->orderCount;
  return a->methods->goTop(a);
}

ErrCode orderListRebuild(WorkArea* a) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (!a->indexState) return 0;
  OrderCondInfo none;
  for (auto& o : stateOf(a).orders) {
    OrderLock lock(a, *o, true);
    if (!buildEntries(a, *o, none) || !writeBuilt(a, *o)) return kFailure;
  }
  return a->methods->goTop(a);
}

// ---- order list ----

// The order named or numbered by `order` (0 = none found).
std::uint16_t resolve(WorkArea* a, const Value& order) {
  if (!a->indexState) return 0;
  auto& orders = stateOf(a).orders;
  if (order.isNumeric()) {
    const std::int64_t n = order.asInteger();
    return n >= 0 && static_cast<std::size_t>(n) <= orders.size() ? static_cast<std::uint16_t>(n) : 0;
  }
  if (order.isString()) {
    const std::string want = upper(splitPath(trimRight(order.asString())).name);
    for (std::size_t i = 0; i < orders.size(); ++i)
      if (orders[i]->name == want) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

ErrCode orderListAdd(WorkArea* a, OrderInfoArgs* info) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  const std::string name = info && info->bagName.isString() ? trimRight(info->bagName.asString()) : "";
  const std::string base = upper(splitPath(indexName(name)).name);
  for (auto& o : stateOf(a).orders)
    if (o->name == base) {  // already open: not opened twice
      if (info) info->result = Value::logical(true);
      return a->methods->goTop(a);
    }
  Order* o = openOrder(a, name);
  if (info) info->result = Value::logical(o != nullptr);
  if (!o) return kFailure;
  if (a->currentOrder == 0) a->currentOrder = a->orderCount;
  return a->methods->goTop(a);
}

ErrCode orderListClear(WorkArea* a) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  return closeAll(a);
}

ErrCode orderListFocus(WorkArea* a, OrderInfoArgs* info) {
  Order* o = controlling(a);
  Value old = Value::string(o ? o->name : "");
  if (info && !info->order.isNil()) {
    const std::uint16_t n = resolve(a, info->order);
    if (n > 0 || (info->order.isNumeric() && info->order.asInteger() == 0)) a->currentOrder = n;
  }
  if (info) info->result = old;
  return 0;
}

ErrCode orderInfo(WorkArea* a, std::uint16_t code, OrderInfoArgs* info) {
  if (!info) return 0;
  if (code == 8) {
    info->result = Value::string(kIndexExtension);
    return 0;
  }
  const std::uint16_t n = info->order.isNil() ? a->currentOrder : resolve(a, info->order);
  const Order* o = n ? stateOf(a).orders[n - 1].get() : nullptr;
  switch (code) {
    case 1: info->result = Value::string(""); break;  // no FOR conditions
    case 2: info->result = Value::string(o ? o->image.keyText : ""); break;
    case 3:
    case 6: info->result = Value::integer(o ? n : 0); break;
    case 5: info->result = Value::string(o ? o->name : ""); break;
    case 7: info->result = Value::string(o ? o->path : ""); break;
    default: break;
  }
  return 0;
}

// ---- lifecycle ----

ErrCode flush(WorkArea* a) {
  ErrCode rc = super().flush(a);
  if (!writeAll(a)) rc = kFailure;
  return rc;
}

ErrCode open(WorkArea* a, OpenInfo* info) {
  if (ErrCode rc = super().open(a, info)) return rc;
  if (a->tableHandle == fileio::kInvalidHandle) return 0;  // a pre-open trigger refused
  if (a->isShared) {
    // Without file-sharing support the table is as good as exclusive (and
    // its index files are opened so).
    if (fileio::lock(a->tableHandle, 1, 1)) fileio::unlock(a->tableHandle, 1, 1);
    else if (fileio::lastDosError() == fileio::kErrInvalidFunction) a->isShared = 0;
  }
  // The memo engine's copy of the memo file's header, which its writes use.
  if (a->hasMemo && a->memoInterface && a->memoInterface->loadHeader) (void)a->memoInterface->loadHeader(a, 1);
  return 0;
}

ErrCode close(WorkArea* a) {
  ErrCode cold = a->methods->goCold(a);
  ErrCode rc = closeAll(a);
  ErrCode base = super().close(a);
  return cold ? cold : rc ? rc : base;
}

// The index files' part in a pack: each order is built from the packed
// table into a new file beside its own, which replaces it in the pack's
// commit.
class NtxRebuild final : public driver::RewriteCompanion {
 public:
  ErrCode prepare(WorkArea* a, std::vector<driver::Replacement>& out) override {
    if (!a->indexState) return kSuccess;
    OrderCondInfo none;
    for (auto& o : stateOf(a).orders) {
      std::string temp = driver::rewriteFileName(o->path, ".$NX");
      const fileio::Handle h = fileio::createReplacement(
          temp, o->path, fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareDenyReadWrite,
          &temp);
      if (h == fileio::kInvalidHandle) {
        driver::raiseError(a, driver::kErrCreateTable, gen::kOpen, fileio::lastDosError(), 0, temp);
        abandoned(a);
        return kFailure;
      }
      staged_.push_back({h, temp});
      if (!buildEntries(a, *o, none)) {
        o->image.entries = {};
        abandoned(a);
        return kFailure;
      }
      o->image.version = static_cast<std::uint16_t>(o->tree.version() + 1);
      const bool written = ntx::writeIndex(h, o->image) && fileio::commit(h);
      o->image.entries = {};
      if (!written) {
        driver::raiseError(a, driver::kErrWrite, gen::kWrite, fileio::lastDosError(), 0, temp);
        abandoned(a);
        return kFailure;
      }
      out.push_back({temp, o->path});
    }
    return kSuccess;
  }
  void committed(WorkArea* a) override {
    auto& orders = stateOf(a).orders;
    for (std::size_t i = 0; i < staged_.size() && i < orders.size(); ++i) {
      Order& o = *orders[i];
      fileio::close(o.handle);
      o.handle = staged_[i].handle;
      o.held = Held::kNone;
      o.cursorStamp = 0;
      if (!o.tree.attach(o.handle, o.image.keyLength))
        driver::raiseError(a, driver::kErrRead, gen::kRead, fileio::lastDosError(), 0, o.path);
    }
    staged_.clear();
  }
  void abandoned(WorkArea*) override {
    for (const Staged& s : staged_) {
      fileio::close(s.handle);
      fileio::remove(s.temp);
    }
    staged_.clear();
  }

 private:
  struct Staged {
    fileio::Handle handle;
    std::string temp;
  };
  std::vector<Staged> staged_;
};

ErrCode pack(WorkArea* a) {
  if (a->isShared) return super().pack(a);  // refused there
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  NtxRebuild indexes;
  if (driver::packTable(a, {&indexes}) != 0) return kFailure;
  return a->methods->goTop(a);
}

ErrCode zap(WorkArea* a) {
  if (ErrCode rc = super().zap(a)) return rc;
  if (a->indexState)
    for (auto& o : stateOf(a).orders) {
      OrderLock lock(a, *o, true);
      o->image.entries.clear();
      if (!writeBuilt(a, *o)) return kFailure;
    }
  return a->methods->goTop(a);
}

// ---- identity ----

ErrCode sysName(WorkArea*, std::string* name) {
  *name = kDriverName;
  return 0;
}

// The family query (999) is left unanswered: DBFNTX areas are not ORBOBX's.
ErrCode info(WorkArea* a, std::uint16_t code, Value* item) {
  if (code == 999) return 0;
  return super().info(a, code, item);
}

// New memo files of DBFNTX tables are DBT files (a new table with memos
// gets version 0x83), whatever the engine's setting for new tables is; a
// table that comes with an FPT or OBT memo file keeps it and its version.
int createDbt(WorkArea* a, std::string_view tableFile) {
  memo::Settings& s = memo::settings();
  const memo::Format was = std::exchange(s.createFormat, memo::Format::kDbt);
  const int rc = memo::memoInterface().create(a, tableFile);
  s.createFormat = was;
  return rc;
}

const MemoInterface& defaultMemo() {
  static const MemoInterface m = [] {
    MemoInterface t = memo::memoInterface();
    t.create = createDbt;
    return t;
  }();
  return m;
}
const MemoInterface*& memoTable() {
  static const MemoInterface* t = &defaultMemo();
  return t;
}

ErrCode newArea(WorkArea* a) {
  a->memoInterface = memoTable();
  return super().newArea(a);
}

MethodTable makeOverrides() {
  MethodTable t;
  t.goBottom = goBottom;
  t.goTop = goTop;
  t.seek = seek;
  t.skipRaw = skipRaw;
  t.flush = flush;
  t.goCold = goCold;
  t.goHot = goHot;
  t.open = open;
  t.close = close;
  t.info = info;
  t.newArea = newArea;
  t.sysName = sysName;
  t.pack = pack;
  t.zap = zap;
  t.forceRelation = forceRelation;
  t.orderListAdd = orderListAdd;
  t.orderListClear = orderListClear;
  t.orderListFocus = orderListFocus;
  t.orderListRebuild = orderListRebuild;
  t.orderCondition = orderCondition;
  t.orderCreate = orderCreate;
  t.orderInfo = orderInfo;
  return t;
}

int startup() { return 1; }
int wep() {
  rdd::releaseDriver(obdbf::kDriverName);
  return 1;
}

}  // namespace

ErrCode getFuncTable(std::uint16_t* count, MethodTable* table) {
  if (count) *count = kMethodSlotCount;
  if (!table) return 0;
  static const MethodTable overrides = makeOverrides();
  return rdd::inheritTable(table, &overrides, &super(), obdbf::kDriverName);
}

const rdd::DriverLibrary& library() {
  static const rdd::DriverLibrary lib{kDriverName, getFuncTable, startup, wep};
  return lib;
}

bool registerDriver() {
  const bool dbf = obdbf::registerDriver();
  const bool own = rdd::isRegistered(kDriverName) || rdd::registerDriver(kDriverName, kDriverType, &library());
  return dbf && own;
}

void setMemoInterface(const MemoInterface* table) { memoTable() = table ? table : &defaultMemo(); }
const MemoInterface* memoInterface() { return memoTable(); }

std::vector<std::string> indexFiles(const WorkArea* a) {
  std::vector<std::string> out;
  if (const State* s = stateOf(a))
    for (const auto& o : s->orders) out.push_back(o->path);
  return out;
}

ErrCode reindexFile(WorkArea* a, std::string_view name) {
  std::string file = indexName(name);
  if (splitPath(file).ext.empty()) file += kIndexExtension;
  std::uint8_t hdr[ntx::kPageSize] = {};
  const fileio::Handle h = fileio::open(file, "", fileio::kReadOnly | fileio::kShareDenyNone | fileio::kNoInherit);
  if (h == fileio::kInvalidHandle) {
    driver::raiseError(a, driver::kErrOpenTable, gen::kOpen, fileio::lastDosError(), 0, file);
    return kFailure;
  }
  const std::int64_t got = fileio::readAt(h, 0, hdr, sizeof hdr);
  fileio::close(h);
  // The header's key expression is all a rebuild needs; the rest of the
  // file is not read.
  const char* text = reinterpret_cast<const char*>(hdr + ntx::kHdrExpression);
  const std::size_t n = got > static_cast<std::int64_t>(ntx::kHdrUnique) ? strnlen(text, ntx::kMaxExpression + 1) : 0;
  if (n == 0 || n > ntx::kMaxExpression) {
    driver::raiseDescribed(a, kSeverityError, driver::kErrCorrupt, gen::kCorruption,
                           "the header of " + upper(splitPath(file).name + splitPath(file).ext) +
                               " holds no key expression: the file cannot be rebuilt",
                           file);
    return kFailure;
  }
  OrderCreateInfo info;
  info.bagName = file;
  info.keyText.assign(text, n);
  info.unique = hdr[ntx::kHdrUnique] != 0;
  return a->methods->orderCreate(a, &info);
}

ntx::CheckReport checkOrder(WorkArea* a, std::uint16_t n) {
  if (!a->indexState || n == 0 || n > stateOf(a).orders.size()) {
    ntx::CheckReport r;
    r.ok = false;
    r.problems.push_back("no such order");
    return r;
  }
  Order& o = *stateOf(a).orders[n - 1];
  OrderLock lock(a, o, false);
  if (!writeOrder(a, o)) {
    ntx::CheckReport r;
    r.ok = false;
    r.problems.push_back("cannot write " + o.path);
    return r;
  }
  return ntx::checkFile(a, o.handle);
}

}  // namespace orb::dbfntx

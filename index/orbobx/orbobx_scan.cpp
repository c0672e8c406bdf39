// The optimizer's view of ORBOBX orders: the index scan interface over the
// tag trees. One scan is open at a time; it walks one tag in key order,
// within the tag's scopes when asked, and holds the index file's read lock
// from openScan to the close when asked and the file is shared.
//
// The scan keeps a copy of the key under its position, so a tree position
// lost on the way (another process changed the file, seen at a lock) is
// found again from that key and record.
#include <algorithm>
#include <cstring>

#include "host/expr/expr.h"
#include "index/key_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_scan.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

namespace {

// Key types as the optimizer compares them: both numeric codes count as 8,
// memo keys as character.
std::uint16_t hostKeyType(std::uint16_t t) {
  if (t & 0x000A) return 8;
  if (t & 0x0400) return 1024;
  return t;
}

class ObxScan final : public ScanInterface {
 public:
  ScanResult* openScan(WorkArea* a, std::uint16_t n, std::uint16_t sub, bool useScopes, bool lock) override {
    if (tag_ || !a) return nullptr;  // one scan at a time
    result_ = ScanResult{};
    if (a->methods && a->methods->goCold(a) != 0) return nullptr;
    OrderTag* t = select(a, n, sub);
    if (!t) return nullptr;
    locked_ = false;
    if (lock && t->file->shared && !a->fileLocked && t->file->lockState == kUnlocked) {
      if (!lockIndex(a, *t->file, false)) return nullptr;
      locked_ = true;
    }
    area_ = a;
    tag_ = t;
    useScopes_ = useScopes;
    obx::TagTree& tree = *t->tree;
    tree.setTableRecords(a->recordCount);
    tree.clearFailed();
    // Finding the area's record in the tag means making its key, which
    // reads the record: that waits for a step from it. A scan that starts
    // with first() or seek() reads no record of the table.
    pendingPosition_ = !tree.valid() && a->isPositioned;
    result_.recno = tree.valid() ? tree.currentRecord() : a->recordNumber;
    result_.keyLength = static_cast<std::uint16_t>(t->L());
    result_.keyType = hostKeyType(tree.header().keyType);
    if (result_.keyType == 8 && a->isPositioned && a->bufferValid) {
      Value v;
      if (expr::evaluate(t->keyBlock, v) == 0 && v.isNumeric()) result_.keyDecimals = v.decimals();
    }
    remember();
    return &result_;
  }

  void closeScanReset() override { close(true); }
  void closeScanKeep() override { close(false); }

  int first() override {
    if (!tag_) return -1;
    pendingPosition_ = false;
    obx::TagTree& tree = *tag_->tree;
    tree.clearFailed();
    std::uint32_t r = useScopes_ && tag_->scoped() ? firstInScope(*tag_) : tree.first();
    if (tree.failed()) return fail();
    settle(r);
    result_.atStart = result_.eof;
    return 0;
  }

  int seek(std::string_view key, std::uint32_t searchRecord) override {
    if (!tag_) return -1;
    pendingPosition_ = false;
    obx::TagTree& tree = *tag_->tree;
    const std::uint32_t L = tag_->L();
    result_.atStart = 0;
    tree.clearFailed();
    // The tree compares a whole key's bytes over a given length: the sought
    // key is laid into a key-sized buffer.
    std::vector<std::uint8_t> k(L, hostKeyType(tree.header().keyType) == 1024 ? ' ' : 0);
    std::memcpy(k.data(), key.data(), std::min<std::size_t>(key.size(), L));
    std::uint32_t r = 0;
    bool past = false;
    if (searchRecord != 0) {
      r = tree.findKeyRecord(k.data(), searchRecord);
      if (!r) r = tree.valid() ? tree.currentRecord() : 0;
    } else if (key.size() > L) {
      // Longer than the keys: it orders after every key it begins with, so
      // the answer is the first key beyond those.
      std::size_t i = L;
      while (i > 0 && k[i - 1] == 0xFF) --i;
      if (i == 0) {
        past = true;
      } else {
        ++k[i - 1];
        (void)tree.seek(k.data(), static_cast<std::uint32_t>(i), true);
      }
    } else if (key.empty()) {
      (void)tree.first();
    } else {
      (void)tree.seek(k.data(), static_cast<std::uint32_t>(key.size()), true);
    }
    if (tree.failed()) return fail();
    if (!past && searchRecord == 0) r = tree.valid() ? tree.currentRecord() : 0;
    if (past) r = 0;
    if (r && useScopes_ && belowTop(*tag_)) r = firstInScope(*tag_);
    if (r && useScopes_ && aboveBottom(*tag_)) r = 0;
    if (tree.failed()) return fail();
    settle(r);
    result_.positioned = !result_.eof;
    return 0;
  }

  std::int64_t keysInRange(WorkArea* a, std::uint16_t n, std::uint16_t sub, std::string_view low,
                           const std::optional<std::string>& high) override {
    if (tag_ || !openScan(a, n, sub, false, true)) return -1;
    const std::int64_t keys = keysOfOpenScan(low, high);
    closeScanReset();
    return keys;
  }

  std::int64_t keysOfOpenScan(std::string_view low, const std::optional<std::string>& high) {
    obx::TagTree& tree = *tag_->tree;
    // Keys before the first key at or after `k`: all of them past the end.
    auto before = [&](std::string_view k) -> std::int64_t {
      if (seek(k, 0) != 0) return -1;
      if (result_.eof) return static_cast<std::int64_t>(tree.keyCount());
      const std::uint64_t n = tree.keysBefore();
      return tree.failed() ? -1 : static_cast<std::int64_t>(n);
    };
    const std::int64_t from = before(low);
    const std::int64_t to = high ? before(*high) : static_cast<std::int64_t>(tree.keyCount());
    tree.clearFailed();
    if (from < 0 || to < 0) return -1;
    return std::max<std::int64_t>(0, to - from);
  }

  std::uint16_t gotoRecord(WorkArea* a, std::uint32_t record) override {
    if (!a) return 1;
    return static_cast<std::uint16_t>(superTable().goTo(a, record));
  }

  int step(int d) override {
    if (!tag_) return -1;
    obx::TagTree& tree = *tag_->tree;
    tree.clearFailed();
    findPendingPosition();
    const bool scoped = useScopes_ && tag_->scoped();
    std::uint32_t r = 0;
    if (result_.eof) {
      if (d >= 0) return 0;
      r = scoped ? lastInScope(*tag_) : tree.last();
    } else {
      bool onEntry = true;
      if (!tree.valid() || tree.currentRecord() != result_.recno) {
        // The position was lost on the way: find the entry again (or, when
        // it is gone, the key after it).
        if (tree.findKeyRecord(key_.data(), result_.recno) == 0) {
          if (tree.failed()) return fail();
          if (!tree.valid() || tree.currentRecord() == 0) {
            if (d >= 0) {
              settle(0);
              return 0;
            }
            r = tree.last();
          }
          onEntry = false;
        }
      }
      if (onEntry) r = tree.skip(d >= 0 ? 1 : -1);
      else if (r == 0) r = d >= 0 ? tree.currentRecord() : tree.skip(-1);
      if (r == 0 && d < 0) {
        r = scoped ? firstInScope(*tag_) : tree.first();
        result_.atStart = 1;
      }
    }
    if (tree.failed()) return fail();
    if (r && scoped && belowTop(*tag_)) {
      r = firstInScope(*tag_);
      if (d < 0) result_.atStart = 1;
    }
    if (r && scoped && aboveBottom(*tag_)) r = d < 0 ? lastInScope(*tag_) : 0;
    if (tree.failed()) return fail();
    settle(r);
    return 0;
  }

  bool orderExists(WorkArea* a, std::uint16_t n) override { return a && a->orderCount >= n; }
  bool hasControllingOrder(WorkArea* a) override { return a && a->indexState && controlling(a) != nullptr; }

  std::string_view currentKey() override {
    if (!tag_ || result_.eof) return {};
    findPendingPosition();
    return {reinterpret_cast<const char*>(key_.data()), key_.size()};
  }

  int orderInfo(WorkArea* a, std::uint16_t n, std::uint16_t sub, OrderInfo& info) override {
    if (!a) return -1;
    OrderTag* t = select(a, n, sub);
    if (!t) return -1;
    info = OrderInfo{};
    info.keyText = t->keyText;
    info.keyBlock = t->keyBlock;
    info.forText = t->forText;
    info.forBlock = t->forBlock;
    info.unique = t->tree->unique() ? 1 : 0;
    // Restricted, free-format and custom tags need not hold a key for every
    // record their key and FOR expressions select.
    info.optionFlags = static_cast<std::uint16_t>(t->creationFlags << 8);
    info.keyType = hostKeyType(t->tree->header().keyType);
    info.scoped = t->scoped() ? 1 : 0;
    info.tagName = t->name;
    return 0;
  }

  bool compile(WorkArea* a, std::string_view text, Value& block) override {
    return expr::compile(text, a, block) == 0;
  }
  bool evaluate(WorkArea*, const Value& block, Value& result) override { return expr::evaluate(block, result) == 0; }

  std::string valueToKey(std::uint16_t type, const Value& v) override {
    switch (type) {
      case 128: return v.isLogical() && v.asLogical() ? "T" : "F";
      case 1024:
      case 3072: return v.isString() ? v.asString() : std::string();
      case 2:
      case 8:
      case 32: return v.isNumeric() || v.isDate() ? numberToKey(v.isDate() ? v.asDate() : v.asDouble()) : std::string();
      default: return {};
    }
  }

  std::string itemToKey(const Value& item, std::uint16_t maxLength) override {
    if (item.isString()) return item.asString().substr(0, maxLength);
    if (item.isLogical()) return item.asLogical() ? "T" : "F";
    if (item.isNumeric()) return numberToKey(item.asDouble()).substr(0, maxLength);
    if (item.isDate()) return numberToKey(item.asDate()).substr(0, maxLength);
    return {};
  }

  std::string numberToKey(double number) override {
    std::uint8_t b[8];
    obx::encodeNumber(number, b);
    return std::string(reinterpret_cast<const char*>(b), 8);
  }

  std::uint64_t changeStamp(WorkArea* a) override {
    if (!a || !a->indexState || a->driverName != kDriverName) return 0;
    std::uint64_t stamp = 0;
    for (auto& f : stateOf(a).files) {
      // A read lock reads the file's change counter (and counts a move).
      if (f->shared && !a->fileLocked && f->lockState == kUnlocked && lockIndex(a, *f, false))
        unlockIndex(a, *f, false);
      stamp += f->foreignChanges;
    }
    return stamp;
  }

  bool holdIndexes(WorkArea* a, bool hold) override {
    if (!a || !a->indexState || a->driverName != kDriverName) return true;
    if (!hold) {
      for (OrderFile* f : held_) unlockIndex(a, *f, false);
      held_.clear();
      return true;
    }
    for (auto& f : stateOf(a).files) {
      if (!f->shared || a->fileLocked || f->lockState != kUnlocked) continue;
      if (!lockIndex(a, *f, false)) {
        (void)holdIndexes(a, false);
        return false;
      }
      held_.push_back(f.get());
    }
    return true;
  }

 private:
  static OrderTag* select(WorkArea* a, std::uint16_t n, std::uint16_t sub) {
    if (!a->indexState || a->driverName != kDriverName) return nullptr;
    if (n == 0 && sub == 0) return controlling(a);
    auto& s = stateOf(a);
    return n >= 1 && n < s.slots.size() ? s.slots[n] : nullptr;
  }

  void remember() {
    const obx::TagTree& tree = *tag_->tree;
    key_.resize(tag_->L());
    if (tree.valid() && tree.currentRecord()) std::memcpy(key_.data(), tree.currentKey(), key_.size());
    else std::fill(key_.begin(), key_.end(), 0);
  }

  void findPendingPosition() {
    if (!pendingPosition_) return;
    pendingPosition_ = false;
    (void)positionOnRecord(area_, *tag_);
    if (tag_->tree->valid()) result_.recno = tag_->tree->currentRecord();
    remember();
  }

  void settle(std::uint32_t r) {
    result_.eof = r == 0;
    result_.recno = r ? r : area_->recordCount + 1;
    if (r) remember();
    else tag_->tree->invalidate();
  }

  // An unreadable page: the scan stands past its end and reports failure.
  int fail() {
    tag_->tree->clearFailed();
    settle(0);
    return -1;
  }

  void close(bool reset) {
    if (!tag_) return;
    if (locked_) unlockIndex(area_, *tag_->file, false);
    if (reset) tag_->tree->invalidate();
    tag_ = nullptr;
    area_ = nullptr;
    locked_ = false;
    useScopes_ = false;
    pendingPosition_ = false;
    result_ = ScanResult{};
  }

  WorkArea* area_ = nullptr;
  OrderTag* tag_ = nullptr;
  bool pendingPosition_ = false;  // the area's record is yet to be found in the tag
  bool useScopes_ = false;
  bool locked_ = false;
  ScanResult result_;
  std::vector<std::uint8_t> key_;
  std::vector<OrderFile*> held_;  // files read-locked by holdIndexes
};

ObxScan& theScan() {
  static ObxScan s;
  return s;
}

}  // namespace

ScanInterface& scanInterface() { return theScan(); }

}  // namespace orb::orbobx

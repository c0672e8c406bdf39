/*
 * Answers the optimizer's index scan calls from sorted sets in memory instead of an index file.
 * rebuild evaluates each order's expressions over the rows and stores (key, record) pairs; a scan
 * is then an iterator over one such set. openScan picks the order, first, seek and step move the
 * iterator, and settle turns its place into the shared result. Rows or orders changed by a test
 * take effect only after rebuild, which must not run during a scan because it clears the sets
 * under the iterator.
 */
#include "model_scan.h"

#include <cstring>

#include "expr_fake_area.h"
#include "host/areas.h"
#include "host/expr.h"
#include "optimizer/filter_build.h"

namespace orb::test {

namespace {

// Each model installs itself under this number and removes it on destruction, so two models must
// not be alive together.
constexpr std::uint16_t kModelArea = 1;

std::string numberKey(double v) {
  if (v == 0) v = 0;  // minus zero orders as zero
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Makes byte order equal numeric order: setting the sign bit lifts positives above negatives,
  // and inverting negatives puts the larger magnitude first. So -1 starts with bytes 40 0F and 1
  // with BF F0.
  bits = v >= 0 ? bits | (1ull << 63) : ~bits;
  std::string k(8, '\0');
  for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(bits >> (56 - 8 * i));
  return k;
}

}  // namespace

std::string modelKey(const Value& v, std::uint16_t length) {
  if (v.isString()) {
    std::string s = v.asString();
    if (length) s.resize(length, ' ');
    return s;
  }
  if (v.isNumeric()) return numberKey(v.asDouble());
  if (v.isDate()) return numberKey(v.asDate());
  if (v.isLogical()) return v.asLogical() ? "T" : "F";
  return "";
}

ModelScan::ModelScan(std::vector<FieldInfo> fields, std::vector<std::vector<Value>> rows, const std::string& alias)
    : area_(installFakeArea(kModelArea, alias, std::move(fields), std::move(rows))) {
  areas::select(kModelArea);
}

ModelScan::~ModelScan() { areas::remove(kModelArea); }

std::vector<std::vector<Value>>& ModelScan::rows() { return fakeRecords(area_).rows; }
std::vector<bool>& ModelScan::deleted() { return fakeRecords(area_).deleted; }

// Orders are numbered from 1, so the new size is the new order's number. Add none during a scan:
// the vector may move, and the open scan points into it.
std::uint16_t ModelScan::addOrder(ModelOrder order) {
  orders.push_back(std::move(order));
  area_->orderCount = static_cast<std::uint16_t>(orders.size());
  return area_->orderCount;
}

void ModelScan::rebuild() {
  auto& recs = fakeRecords(area_);
  recs.deleted.resize(recs.rows.size(), false);
  area_->recordCount = static_cast<std::uint32_t>(recs.rows.size());
  const std::uint32_t saved = area_->recordNumber;
  for (ModelOrder& o : orders) {
    // Cleared before compiling, so an order whose key or FOR text fails to compile ends up empty
    // rather than stale.
    o.keys.clear();
    o.keyType = 0;
    Value keyBlock, forBlock;
    if (expr::compile(o.keyText, area_, keyBlock) != 0) continue;
    if (!o.forText.empty() && expr::compile(o.forText, area_, forBlock) != 0) continue;
    for (std::uint32_t r = 1; r <= area_->recordCount; ++r) {
      area_->recordNumber = r;
      Value k, f;
      if (expr::evaluate(keyBlock, k) != 0) continue;
      if (!o.forText.empty() && (expr::evaluate(forBlock, f) != 0 || !f.asLogical())) continue;
      // The first record accepted fixes type and length for the whole order; later string keys are
      // padded or cut to that length.
      if (!o.keyType) {
        o.keyType = static_cast<std::uint16_t>(k.type());
        o.keyLength = k.isString() ? static_cast<std::uint16_t>(k.asString().size()) : k.isLogical() ? 1 : 8;
      }
      std::string key = modelKey(k, o.keyLength);
      if (o.unique) {
        // Record 0 sorts before any real record, so this finds the first entry with the key. Rows
        // come in record order, so the lowest record wins: with CA in records 1 and 3, only 1 is
        // kept.
        auto it = o.keys.lower_bound({key, 0});
        if (it != o.keys.end() && it->first == key) continue;
      }
      o.keys.emplace(std::move(key), r);
    }
  }
  area_->recordNumber = saved;
}

std::vector<std::uint32_t> ModelScan::orderRecords(std::uint16_t n, bool scoped) const {
  std::vector<std::uint32_t> out;
  const ModelOrder& o = orders.at(n - 1);
  for (const auto& [key, r] : o.keys) {
    if (scoped && o.top && optimizer::compareKey(key, *o.top) < 0) continue;
    if (scoped && o.bottom && optimizer::compareKey(key, *o.bottom) > 0) continue;
    out.push_back(r);
  }
  return out;
}

ModelOrder* ModelScan::orderFor(WorkArea* area, std::uint16_t n, std::uint16_t sub) {
  // Zero for both means the controlling order; if the area has none, n stays 0 and the result is
  // null.
  if (n == 0 && sub == 0) n = area->currentOrder;
  if (n < 1 || n > orders.size()) return nullptr;
  return &orders[n - 1];
}

ScanResult* ModelScan::openScan(WorkArea* area, std::uint16_t order, std::uint16_t sub, bool useScopes, bool) {
  result_ = ScanResult{};
  ModelOrder* o = orderFor(area, order, sub);
  if (!o || order_) return nullptr;  // one scan at a time
  order_ = o;
  useScopes_ = useScopes;
  pos_ = o->keys.begin();
  result_.recno = area->recordNumber;
  result_.keyLength = o->keyLength;
  result_.keyType = o->keyType;
  ++scansOpened;
  // The caller keeps this pointer and reads each later move through it. Until first or seek runs,
  // recno is still the area's record, not the scan's.
  return &result_;
}

void ModelScan::closeScanReset() {
  order_ = nullptr;
  result_ = ScanResult{};
}

void ModelScan::closeScanKeep() { closeScanReset(); }

bool ModelScan::belowTop(const std::string& key) const {
  return useScopes_ && order_->top && optimizer::compareKey(key, *order_->top) < 0;
}

bool ModelScan::aboveBottom(const std::string& key) const {
  return useScopes_ && order_->bottom && optimizer::compareKey(key, *order_->bottom) > 0;
}

void ModelScan::settle() {
  // Passing the bottom bound counts as the end of the order, so further forward steps stay there.
  // At the end recno is one past the last record.
  if (pos_ != order_->keys.end() && aboveBottom(pos_->first)) pos_ = order_->keys.end();
  result_.eof = pos_ == order_->keys.end();
  result_.recno = result_.eof ? area_->recordCount + 1 : pos_->second;
  if (!result_.eof) ++keysVisited;
}

int ModelScan::first() {
  if (!order_) return -1;
  pos_ = useScopes_ && order_->top ? order_->keys.lower_bound({*order_->top, 0}) : order_->keys.begin();
  settle();
  result_.atStart = result_.eof;
  return 0;
}

int ModelScan::seek(std::string_view key, std::uint32_t searchRecord) {
  if (!order_) return -1;
  result_.atStart = 0;
  // Finds the first pair not below (key, record), so a search can resume among equal keys: with
  // CA/1, CA/3 and NY/2, seeking CA from record 2 lands on 3.
  pos_ = order_->keys.lower_bound({std::string(key), searchRecord});
  result_.positioned = pos_ != order_->keys.end();
  settle();
  return 0;
}

std::uint16_t ModelScan::gotoRecord(WorkArea* area, std::uint32_t record) {
  area->recordNumber = record;
  return 0;
}

int ModelScan::step(int direction) {
  if (!order_) return -1;
  if (direction > 0) {
    if (pos_ != order_->keys.end()) ++pos_;
  } else if (pos_ == order_->keys.begin()) {
    result_.atStart = 1;
  } else {
    --pos_;
    if (belowTop(pos_->first)) {
      // Stepping back out of the scope returns to its first entry and reports the start, as the
      // branch above does at the start of the set.
      pos_ = order_->keys.lower_bound({*order_->top, 0});
      result_.atStart = 1;
    }
  }
  settle();
  return 0;
}

bool ModelScan::orderExists(WorkArea* area, std::uint16_t n) { return area && area->orderCount >= n; }
bool ModelScan::hasControllingOrder(WorkArea* area) { return area && area->currentOrder != 0; }

std::string_view ModelScan::currentKey() {
  if (!order_ || pos_ == order_->keys.end()) return {};
  // The view points into the set's own string, so it must not be used after a rebuild.
  return pos_->first;
}

int ModelScan::orderInfo(WorkArea* area, std::uint16_t n, std::uint16_t sub, OrderInfo& info) {
  if (!area) return -1;
  const ModelOrder* o = orderFor(area, n, sub);
  if (!o) return -1;
  info = OrderInfo{};
  info.keyText = o->keyText;
  info.forText = o->forText;
  info.unique = o->unique;
  info.optionFlags = o->optionFlags;
  info.keyType = o->keyType;
  info.scoped = o->top || o->bottom;
  info.tagName = o->tagName;
  return 0;
}

bool ModelScan::compile(WorkArea* area, std::string_view text, Value& block) {
  return expr::compile(text, area, block) == 0;
}

bool ModelScan::evaluate(WorkArea*, const Value& block, Value& result) { return expr::evaluate(block, result) == 0; }

std::string ModelScan::valueToKey(std::uint16_t type, const Value& value) {
  // A value of another type than the order's gives an empty key.
  return static_cast<ItemType>(type) == value.type() ? modelKey(value, 0) : std::string();
}

std::string ModelScan::itemToKey(const Value& item, std::uint16_t maxLength) {
  std::string k = modelKey(item, 0);
  // Long keys are cut but short ones are not padded, so "Sm" stays a two-byte prefix.
  if (k.size() > maxLength) k.resize(maxLength);
  return k;
}

std::string ModelScan::numberToKey(double number) { return numberKey(number); }

}  // namespace orb::test

// A model of the index scan interface for the optimizer's tests, fuzz
// target and benchmark: a table of records in memory (a fake work area of
// the expression tests) and orders kept as ordered sets of (key, record),
// built by evaluating each order's key and FOR expressions over the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/core/value.h"
#include "host/rdd/scan_interface.h"

namespace orb::test {

struct ModelOrder {
  std::string tagName, keyText, forText;
  bool unique = false;
  std::uint16_t optionFlags = 0;
  std::optional<std::string> top, bottom;  // scope bounds, compared over their own length

  // Made by ModelScan::rebuild.
  std::uint16_t keyType = 0;
  std::uint16_t keyLength = 0;
  std::set<std::pair<std::string, std::uint32_t>> keys;
};

// Key bytes of a value: strings cut or blank-padded to `length` (0: as they
// are), numbers and dates 8 order-preserving bytes, logicals "T"/"F".
std::string modelKey(const Value& v, std::uint16_t length);

// The work area (installed as area 1 under the given alias while the object
// lives) and its orders.
class ModelScan : public ScanInterface {
 public:
  ModelScan(std::vector<FieldInfo> fields, std::vector<std::vector<Value>> rows, const std::string& alias = "CUSTOMER");
  ~ModelScan() override;
  ModelScan(const ModelScan&) = delete;
  ModelScan& operator=(const ModelScan&) = delete;

  WorkArea* area() const { return area_; }
  std::vector<std::vector<Value>>& rows();
  std::vector<bool>& deleted();
  // Re-reads the record count and remakes every order's keys.
  void rebuild();
  std::uint16_t addOrder(ModelOrder order);  // returns its number
  std::vector<ModelOrder> orders;
  // Records of an order in key order (inside its scope with `scoped`).
  std::vector<std::uint32_t> orderRecords(std::uint16_t n, bool scoped) const;

  std::uint32_t scansOpened = 0;
  std::uint32_t keysVisited = 0;
  bool scanOpen() const { return order_ != nullptr; }

  ScanResult* openScan(WorkArea* area, std::uint16_t order, std::uint16_t sub, bool useScopes, bool lockIndex) override;
  void closeScanReset() override;
  void closeScanKeep() override;
  int first() override;
  int seek(std::string_view key, std::uint32_t searchRecord) override;
  std::uint16_t gotoRecord(WorkArea* area, std::uint32_t record) override;
  int step(int direction) override;
  bool orderExists(WorkArea* area, std::uint16_t n) override;
  bool hasControllingOrder(WorkArea* area) override;
  std::string_view currentKey() override;
  int orderInfo(WorkArea* area, std::uint16_t n, std::uint16_t sub, OrderInfo& info) override;
  bool compile(WorkArea* area, std::string_view text, Value& block) override;
  bool evaluate(WorkArea* area, const Value& block, Value& result) override;
  std::string valueToKey(std::uint16_t type, const Value& value) override;
  std::string itemToKey(const Value& item, std::uint16_t maxLength) override;
  std::string numberToKey(double number) override;

 private:
  using Keys = std::set<std::pair<std::string, std::uint32_t>>;
  ModelOrder* orderFor(WorkArea* area, std::uint16_t n, std::uint16_t sub);
  bool belowTop(const std::string& key) const;
  bool aboveBottom(const std::string& key) const;
  void settle();

  WorkArea* area_;
  ModelOrder* order_ = nullptr;  // the open scan's order
  bool useScopes_ = false;
  Keys::const_iterator pos_;
  ScanResult result_;
};

}  // namespace orb::test

// The index scan interface: everything the optimizer needs from an index
// engine, as one table of seventeen operations the engine supplies for its
// work areas. The optimizer never touches index pages; it walks the keys of
// one order in key order, seeks keys, reads order descriptions, converts
// values to key form, compiles and evaluates in the work area and moves the
// work area to a record, all through here.
//
// One scan is open at a time (the scan state is shared): openScan starts
// it, closeScanReset or closeScanKeep ends it. The optimizer closes every
// scan it opens before it returns, on failure too.
//
// Keys are compared as unsigned bytes. A sought key shorter than the order's
// keys compares over its own length (so "CA" finds the first key starting
// with CA); a sought key longer than the keys orders after a key it starts
// with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/value.h"

namespace orb {

struct WorkArea;

// The state of the open scan, shared by all scans.
struct ScanResult {
  std::uint32_t recno = 0;        // record at the scan position; record count + 1 past the end
  std::uint16_t positioned = 0;   // after seek: 1 = on a key at or after the sought key
  std::uint16_t atStart = 0;      // first found nothing, or a backward step met the top scope
  std::uint16_t eof = 0;          // past the last key (or past the bottom scope)
  std::uint16_t keyLength = 0;    // key length of the order
  std::uint16_t keyDecimals = 0;  // numeric keys: decimals of the key expression's value
  std::uint16_t keyType = 0;      // host type code of the order's key
};

// An order as the optimizer sees it.
struct OrderInfo {
  std::string keyText;            // the key expression
  Value keyBlock;                 // compiled key expression
  std::string forText;            // the FOR condition, "" = none
  Value forBlock;                 // compiled FOR condition, NIL = none
  std::uint16_t unique = 0;
  std::uint16_t optionFlags = 0;  // custom / roll-your-own key options (several keys per record)
  std::uint16_t keyType = 0;      // host type code of the key (2 and 8 both numeric)
  std::uint16_t scoped = 0;       // 1 when a top or bottom scope is set
  std::string tagName;
};

// Operations, in their slot order. Those without a work area act on the
// open scan and answer -1 without one.
struct ScanInterface {
  virtual ~ScanInterface() = default;

  // 0: opens a scan on order n (n = s = 0: the controlling order). With
  // useScopes the order's scopes bound first and step; with lockIndex a
  // shared index file is read-locked for the scan. nullptr when the order
  // does not exist. Pending changes of the current record reach the indexes
  // first.
  virtual ScanResult* openScan(WorkArea* area, std::uint16_t order, std::uint16_t sub, bool useScopes,
                               bool lockIndex) = 0;
  // 1: ends the scan; the order's position is lost (repositioned on its next use).
  virtual void closeScanReset() = 0;
  // 2: ends the scan; the order stays where the scan stopped.
  virtual void closeScanKeep() = 0;
  // 3: goes to the first key (the top scope with useScopes). 0 or -1.
  virtual int first() = 0;
  // 4: goes to the first key at or after `key` (searchRecord 0), or to the
  // entry with that key and record number. 0, or -1 without a scan.
  virtual int seek(std::string_view key, std::uint32_t searchRecord) = 0;
  // 5: moves the work area to the record through the table layer (no index
  // position is disturbed). 0 = done.
  virtual std::uint16_t gotoRecord(WorkArea* area, std::uint32_t record) = 0;
  // 6: moves one key forward (1) or backward (-1). 0, or -1 without a scan.
  virtual int step(int direction) = 0;
  // 7: whether the work area has at least n orders.
  virtual bool orderExists(WorkArea* area, std::uint16_t n) = 0;
  // 8: whether a controlling order is set.
  virtual bool hasControllingOrder(WorkArea* area) = 0;
  // 9: the key at the scan position (keyLength bytes).
  virtual std::string_view currentKey() = 0;
  // 10: describes order n (n = s = 0: the controlling order). 0, or -1 for
  // no such order.
  virtual int orderInfo(WorkArea* area, std::uint16_t n, std::uint16_t sub, OrderInfo& info) = 0;
  // 11: compiles `text` in the work area; false when it does not compile.
  virtual bool compile(WorkArea* area, std::string_view text, Value& block) = 0;
  // 12: evaluates a compiled block in the work area; false when it fails.
  virtual bool evaluate(WorkArea* area, const Value& block, Value& result) = 0;
  // 13: the key form of a raw value of host type `type` (logical "T"/"F",
  // character its text, numeric and date 8 bytes); "" for other types.
  virtual std::string valueToKey(std::uint16_t type, const Value& value) = 0;
  // 14: reserved.
  virtual int reserved() { return -1; }
  // 15: the key bytes of a host item, at most maxLength of them.
  virtual std::string itemToKey(const Value& item, std::uint16_t maxLength) = 0;
  // 16: the 8 key bytes of a number.
  virtual std::string numberToKey(double number) = 0;

  // Beyond the seventeen: a number that moves whenever another process has
  // changed one of the area's index files (so a bitmap built from its keys
  // may be stale). An engine that cannot tell answers 0 always.
  virtual std::uint64_t changeStamp(WorkArea*) { return 0; }
  // Holds (true) or lets go (false) the read locks of the area's shared
  // index files, so that the scans of one build see the indexes at one
  // moment. False when a lock could not be had.
  virtual bool holdIndexes(WorkArea*, bool) { return true; }
  // The number of keys of order n (as openScan names it, scopes aside)
  // from `low` (the first key at or after it) up to, not including, the
  // first key at or after `high` (to the end without one), from the
  // engine's own counts where it keeps them; no scan may be open. -1 when
  // the engine cannot tell without walking the keys.
  virtual std::int64_t keysInRange(WorkArea*, std::uint16_t /*order*/, std::uint16_t /*sub*/, std::string_view,
                                   const std::optional<std::string>&) {
    return -1;
  }
};

}  // namespace orb

// Records passed to the driver methods (open information, field
// information, scopes, transfers, sorts, locks, relations, orders).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/value.h"

namespace orb {

struct WorkArea;

// Host field types.
inline constexpr std::uint16_t kFieldFloatBase = 0;      // with sub-type 'F'
inline constexpr std::uint16_t kFieldInteger = 2;        // accepted at create, stored as N
inline constexpr std::uint16_t kFieldNumeric = 8;
inline constexpr std::uint16_t kFieldDate = 32;
inline constexpr std::uint16_t kFieldLogical = 128;
inline constexpr std::uint16_t kFieldCharacter = 1024;
inline constexpr std::uint16_t kFieldMemo = 3072;
// Visual FoxPro's binary and variable-length types (letters I B Y T V Q);
// its G P W memo kinds are memo fields with the letter as sub-type.
inline constexpr std::uint16_t kFieldBinaryInteger = 0x0102;  // I: int32, integer values
inline constexpr std::uint16_t kFieldBinaryDouble = 0x0108;   // B: IEEE double
inline constexpr std::uint16_t kFieldCurrency = 0x0010;       // Y: currency values
inline constexpr std::uint16_t kFieldDateTime = 0x0040;       // T: date-time values
inline constexpr std::uint16_t kFieldVarchar = 0x0401;        // V: text of up to the width
inline constexpr std::uint16_t kFieldVarbinary = 0x0402;      // Q: bytes of up to the width

// Visual FoxPro field flags (FieldInfo::flags), as its descriptors keep them.
inline constexpr std::uint8_t kFieldFlagNullable = 0x02;
inline constexpr std::uint8_t kFieldFlagBinary = 0x04;
inline constexpr std::uint8_t kFieldFlagAutoIncrement = 0x08;

// A field as the host describes it (the host's field descriptor and the
// record that addField receives).
struct FieldInfo {
  std::string name;         // upper case, at most 10 characters
  std::uint16_t type = 0;   // host type above
  char subType = 0;         // 'F' for host type 0; 'M' 'G' 'P' 'W' for a Visual
                            // FoxPro memo (4-byte reference); else 0
  std::uint16_t width = 0;
  std::uint16_t decimals = 0;
  std::uint8_t flags = 0;   // Visual FoxPro field flags (above); 0 elsewhere
  std::int32_t autoNext = 0;   // autoincrement: next value given out
  std::uint8_t autoStep = 0;   // autoincrement: step
};

// What open and create receive.
struct OpenInfo {
  std::uint16_t areaNumber = 0;
  std::string fileName;     // as the program gives it; extension optional
  std::string alias;        // "" = derive from the file name
  bool shared = false;
  bool readOnly = false;
  // create: the version byte of a Visual FoxPro table (0x30 to 0x32), 0 for
  // the driver's own kinds.
  std::uint8_t createVersion = 0;
};

// The host's scope of a record command: FOR, WHILE, NEXT, RECORD, REST.
struct ScopeInfo {
  Value forBlock;           // NIL = every record
  Value whileBlock;         // NIL = no WHILE
  std::string forText, whileText;
  std::optional<std::uint32_t> next;    // NEXT n
  std::optional<std::uint32_t> record;  // RECORD n
  bool rest = false;        // REST: start at the current record
  bool all() const { return !next && !record && !rest && whileBlock.isNil(); }
};

// A transfer between areas (COPY TO, APPEND FROM, and the target of SORT).
inline constexpr std::uint16_t kTransferMatch = 1;  // source and target structures identical
inline constexpr std::uint16_t kTransferRaw = 2;    // raw record copies allowed
struct TransferInfo {
  WorkArea* target = nullptr;
  std::uint16_t flags = 0;
  ScopeInfo scope;
  // Field pairs (source index, target index), 0-based; empty = by name.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> fieldMap;
};

// Sort key flags of the host.
inline constexpr std::uint16_t kSortAscending = 0;
inline constexpr std::uint16_t kSortDescending = 1;
inline constexpr std::uint16_t kSortCaseless = 2;
inline constexpr std::uint16_t kSortNumeric = 32;  // added by the driver for numeric fields
struct SortKeySpec {
  std::uint16_t field = 0;  // 0-based field index
  std::uint16_t flags = 0;
};
struct SortInfo {
  TransferInfo transfer;
  std::vector<SortKeySpec> keys;
};

// The lock descriptor.
inline constexpr std::uint16_t kLockRecordRelease = 1;  // RLOCK(), DBRLOCK()
inline constexpr std::uint16_t kLockRecordKeep = 2;     // DBRLOCK(n)
inline constexpr std::uint16_t kLockFile = 3;           // FLOCK()
struct LockInfo {
  std::uint32_t record = 0;  // 0 = current record
  std::uint16_t method = 0;
  std::uint16_t result = 0;  // 1 granted, 0 refused
};

// A relation from a parent to a child area.
struct Relation {
  Value keyBlock;            // compiled key expression, evaluated in the parent
  std::string text;
  WorkArea* parent = nullptr;
  WorkArea* child = nullptr;
};

// The filter as the host stores it.
struct FilterInfo {
  Value block;
  std::string text;
};

// Whole-table evaluation (DBEVAL).
struct EvalInfo {
  Value block;
  ScopeInfo scope;
};

// Order list and order information requests.
struct OrderInfoArgs {
  Value bagName;     // index file name (character) or NIL
  Value order;       // order number or tag name, or NIL for the controlling order
  Value newValue;    // for settings changed through orderInfo
  Value result;
  bool allTags = false;
};

// Pending conditions for the next orderCreate (FOR, WHILE, scope options).
struct OrderCondInfo {
  bool active = false;
  std::string forText;
  Value forBlock;
  std::string whileText;
  Value whileBlock;
  Value evalBlock;
  std::uint32_t step = 0;       // EVERY
  std::uint32_t startRecord = 0;
  std::uint32_t nextCount = 0;
  std::uint32_t record = 0;
  bool rest = false;
  bool descending = false;
  bool all = false;
  bool additive = false;
  bool useCurrent = false;
  bool custom = false;
};

struct OrderCreateInfo {
  OrderCondInfo condition;
  std::string bagName;    // index file; "" = the structural index
  std::string tagName;
  std::string keyText;
  Value keyBlock;         // NIL = compile keyText
  bool unique = false;
};

}  // namespace orb

// ORBOBX, the compound-index driver: it inherits OBDBF's finished table and
// overrides navigation (through the controlling order), key maintenance
// (goHot/goCold), the order methods, flush, close, pack, zap and sort.
//
// registerDriver() does what the start-up procedures do: it registers
// "OBDBF" (type 255) and "ORBOBX" (type 1), and makes ORBOBX the default
// driver when the program has named none.
//
// Index locks of a shared OBX file (offsets in the OBX file):
//   region       offset       length  taken by
//   read         999,999,999  1       seek, skip, goTop, goBottom
//   write        999,999,998  2       key updates, tag creation
// The write region contains the read region, so a writer excludes readers
// and writers. Both are blocking (retried without limit). After taking
// either, the change counter at offset 4 is read; when it moved since this
// process last saw it, every cached page of the file is dropped and the
// tags' positions are rebuilt. A writer writes its pages back, bumps the
// counter and writes offsets 4..13 before it unlocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/memo_interface.h"
#include "host/rdd/method_table.h"
#include "host/rdd/registry.h"
#include "host/rdd/workarea.h"
#include "driver/table_rewrite.h"
#include "index/checker.h"

namespace orb::orbobx {

inline constexpr const char* kDriverName = "ORBOBX";
inline constexpr std::uint16_t kDriverType = 1;
inline constexpr const char* kIndexExtension = ".OBX";
// The name a file is rebuilt under before it takes the index file's place.
inline constexpr const char* kRebuildExtension = ".OB~";

bool registerDriver();

// The library's start-up entry (host/core/startup.h): registers OBDBF and ORBOBX
// and the driver's host-callable functions (the OB_ family, _OBCONDSET and
// the key-type functions OBCHAR, OBNUM, OBDATE, OBLOG).
bool libraryStartup();
// Registers the host-callable functions alone (part of libraryStartup).
void registerFunctions();

// Driver-wide settings (defaults as given).
struct DriverSettings {
  bool structuralAutoOpen = true;   // open the structural index with the table
  bool structuralRequired = false;  // report error 690 when the header's hint says
                                    // there is one and it cannot be opened
  bool keepOrder = false;           // the next sort keeps the controlling order (then cleared)
};
DriverSettings& driverSettings();

// The memo interface table newArea points each area at: the memo engine's
// unless another is set (null restores it).
void setMemoInterface(const MemoInterface* table);
const MemoInterface* memoInterface();
ErrCode getFuncTable(std::uint16_t* count, MethodTable* table);
const MethodTable& overrideTable();
const MethodTable& superTable();
const rdd::DriverLibrary& library();

// A whole-table rewrite of an exclusive ORBOBX table (driver/table_rewrite.h)
// with every open index file rebuilt from the new table into a new file that
// replaces the old one in the same commit (free-format custom tags start
// empty), plus the caller's own companions (a new memo file, say). For
// rewrites that keep the table's structure (the tags' expressions read the
// new records through the area's fields). Leaves the area at the top.
[[nodiscard]] ErrCode rewriteWithIndexes(WorkArea* area, driver::TableRewrite rewrite);

// Checks every open index file of the area: structure, then that each tag
// holds exactly the keys its key and FOR expressions give for the table's
// records. One line per fault ("BAG.OBX: tag NAME page 2048: ...").
std::vector<std::string> checkArea(WorkArea* area);

// How the table's structural index failed when the table was opened: 602
// damaged, 610 an expression that does not compile, 23 a page that cannot
// be read, 1003 a file of that name that cannot be opened (a directory, no
// access). 0 when it opened or there is none.
std::uint16_t structuralOpenError(WorkArea* area);
// The keys of the area's controlling order inside its scopes, counted from
// the tree's per-branch key counts (no record is read). False when the area
// has no controlling order of this driver or a page could not be read.
bool controllingKeyCount(WorkArea* area, std::uint64_t& count);

// Checks one OBX file as it lies on disk, without opening it as an order
// file: header, tag directory, free list, every tag header (signature, key
// length and type, root, expressions that compile against the area's table)
// and tree. For files that cannot be opened. One line per fault, as
// checkArea.
std::vector<std::string> checkIndexFile(WorkArea* area, const std::string& path);

// The definition of a tag as it can still be read from a damaged file.
struct TagDefinition {
  std::string name, keyText, forText;
  bool unique = false;
  // The name in the file when another tag there had it first ("" when the
  // name is the file's).
  std::string renamedFrom;
};
// Reads the tag definitions of an OBX file that may be damaged: each
// directory entry whose tag header page can be read, carries the signature
// and holds key and FOR texts that compile against the area's table.
// `lost` gets one line for each tag that cannot be read ("tag NAME: why",
// or "directory: why" when the directory itself cannot be read). A tag
// whose texts a stored expression may not hold goes to `refused`, when
// given, as "tag NAME in FILE: GETENV is not allowed in a stored
// expression" (else to `lost`).
std::vector<TagDefinition> readTagDefinitions(WorkArea* area, const std::string& path,
                                              std::vector<std::string>& lost,
                                              std::vector<std::string>* refused = nullptr);
// What orbtool shows of an order: its tag flags (restricted, free-format,
// custom), whether it is unique, and its key count within its scopes.
struct OrderSummary {
  std::uint8_t flags = 0;
  bool unique = false;
  std::uint64_t keys = 0;
};
bool summariseOrder(WorkArea* area, std::uint16_t order, OrderSummary& out);
// Sets a scope bound (0 top, 1 bottom) of the area's controlling order from
// text, read as the order's key type: a number, a date as YYYYMMDD, T or F,
// or characters. False when there is no controlling order or the text does
// not read as that type.
bool setScopeFromText(WorkArea* area, int which, std::string_view text);

// Normalises an expression text: outside quotes upper case, runs of spaces
// become one space.
std::string normaliseExpression(std::string_view text);

}  // namespace orb::orbobx

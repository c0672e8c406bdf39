// DBFNTX, the host's own DBF driver: OBDBF's tables with single-order NTX
// index files (ntx_format.h), at most 15 open per work area.
//
// It inherits OBDBF's finished table and overrides navigation through the
// controlling order (goTop, goBottom, skipRaw, seek, forceRelation), key
// maintenance (goHot captures each order's key of the record, goCold moves
// the entries once the record is written), the order methods (INDEX ON ...
// TO, SET INDEX TO, SET ORDER TO, REINDEX), flush, close, pack and zap.
//
// The index file is the order: its pages are read through the host's page
// cache as navigation reaches them, and key changes insert and delete in
// the pages themselves (ntx_tree.h). Changed pages and the header (its
// version raised) are written at flush (COMMIT), close and, for a shared
// file, when the index lock is released; a build or REINDEX writes the
// whole file as a freshly balanced tree. The whole tree is checked once at
// open. A crash between writes leaves the old file, the new one, or one the
// checker reports and REINDEX makes whole again.
//
// Index files take the table's sharing: exclusive with an exclusive table,
// shared with a shared one. On a shared file every navigation holds the
// index read region and every key change the write region (the lock
// regions of every index of this system, 999,999,999 and 999,999,998+2);
// taking either reads the header again, and a version another process
// raised makes every cached page of the file be read anew.
//
// It is not of the ORBOBX family: its sysName is "DBFNTX" and it leaves the
// family query (info 999) unanswered.
//
// Errors (work-area errors through raiseError, subsystem DBFNTX):
//   subCode genCode  raised when
//   1001    21       an index file cannot be opened (retry offered)
//   1004    20       an index file cannot be created (retry offered)
//   1011    24       an index file cannot be written
//   1012    32       an index file is damaged (at open, or a page read later),
//                    or, for an exclusive table, does not fit it (an entry
//                    past the last record, or, unless unique, not one entry
//                    per record: appends it missed) (file name)
//   1020    33       a seek value that makes no key of the order's type
//   1026    34       a key expression whose key is empty or longer than 250 bytes
//   1050    36       a seek without a controlling order
//   1051    31       a 16th index file for one work area
//   1052    30       INDEX ... FOR: the NTX header has no place for a
//                    condition (conditional orders are the compound driver's)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/memo_interface.h"
#include "host/rdd/method_table.h"
#include "host/rdd/registry.h"
#include "host/rdd/workarea.h"
#include "ntx/checker.h"

namespace orb::dbfntx {

inline constexpr const char* kDriverName = "DBFNTX";
inline constexpr std::uint16_t kDriverType = 1;
inline constexpr const char* kIndexExtension = ".NTX";
inline constexpr std::size_t kMaxOrders = 15;

// Registers "OBDBF" (when not yet) and "DBFNTX": the start-up procedure.
bool registerDriver();
const rdd::DriverLibrary& library();
ErrCode getFuncTable(std::uint16_t* count, MethodTable* table);

// The memo operations of DBFNTX areas: the memo engine's, which opens the
// DBT memo file of a dBase III table (or the FPT or OBT file a table came
// with) and keeps the table's version byte; a new table with memo fields
// gets a DBT file and version 0x83.
void setMemoInterface(const MemoInterface* table);  // nullptr: back to that default
const MemoInterface* memoInterface();

// The full file names of the area's open index files, in order number order.
std::vector<std::string> indexFiles(const WorkArea* area);

// Rebuilds the index file `name` (".NTX" when it has no extension) from
// the key expression and unique flag its header still holds, as INDEX ON
// ... TO name would, and opens it as the area's order: the way back for a
// file that no longer opens, which REINDEX (open orders only) cannot reach.
// Raises 1012 naming the file when its header holds no key expression, and
// what orderCreate raises when the key does not compile.
ErrCode reindexFile(WorkArea* area, std::string_view name);

// Writes order n (1-based) back and checks its file against the table
// (ntx/checker.h); a report with the problem "no such order" for a bad n.
ntx::CheckReport checkOrder(WorkArea* area, std::uint16_t n);

}  // namespace orb::dbfntx

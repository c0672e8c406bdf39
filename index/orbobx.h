// ORBOBX, the compound-index driver: it inherits OBDBF's finished table and
// overrides navigation (through the controlling order), key maintenance
// (goHot/goCold), the order methods, flush, close, pack, zap and sort.
//
// registerDriver() does what the start-up procedures do: it registers
// "OBDBF" (type 255) and "ORBOBX" (type 1).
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
#include "host/method_table.h"
#include "host/registry.h"
#include "host/workarea.h"
#include "index/checker.h"

namespace orb::orbobx {

inline constexpr const char* kDriverName = "ORBOBX";
inline constexpr std::uint16_t kDriverType = 1;
inline constexpr const char* kIndexExtension = ".OBX";

bool registerDriver();

// The library's start-up entry (host/startup.h): registers OBDBF and ORBOBX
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

// Checks every open index file of the area: structure, then that each tag
// holds exactly the keys its key and FOR expressions give for the table's
// records. One line per fault ("BAG.OBX: tag NAME page 2048: ...").
std::vector<std::string> checkArea(WorkArea* area);

// Normalises an expression text: outside quotes upper case, runs of spaces
// become one space.
std::string normaliseExpression(std::string_view text);

}  // namespace orb::orbobx

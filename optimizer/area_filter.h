// The optimizer in the work areas of an index driver: Q7INIT takes over nine
// slots of the driver's finished method table, keeps in every area the
// bitmap of its filter, skips through it, keeps it current as records are
// written, and puts a command's FOR condition in place (and back) around a
// record-processing command.
//
// Per-area state (AreaFilter, in WorkArea::optimizerState):
//   filterState  8 not yet analysed; 5 not optimizable; 3 full; 1 partial
//   filterBypass the filtered skip passes straight to the inherited one
// The bitmap of an area filter is owned by the area (owner 1) unless an
// application attached its own (owner 2).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/rdd/method_table.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "optimizer/record_bitmap.h"

namespace orb::optimizer {

inline constexpr std::uint16_t kFilterUnanalysed = 8;

struct CommandSave {
  RecordBitmap* filterBitmap = nullptr;
  Value filterRest;
  std::uint16_t filterCheckDeleted = 1;
  std::uint16_t filterState = kFilterUnanalysed;
  Value hostFilterBlock;
  std::uint16_t filterBypass = 1;
};

struct AreaFilter : AreaExtension {
  ~AreaFilter() override;
  RecordBitmap* filterBitmap = nullptr;
  Value filterRest;                    // NIL = none
  std::uint16_t filterCheckDeleted = 1;
  std::uint16_t filterState = kFilterUnanalysed;
  Value commandRest;                   // NIL = none
  std::uint16_t filterBypass = 1;
  std::unique_ptr<CommandSave> commandSave;
  std::uint64_t changeStamp = 0;       // the index's change stamp when the bitmap was built
};

// The optimizer's state of an area (made on first use).
AreaFilter& areaFilter(WorkArea* a);

// Takes over skipFilter, goCold, create, newArea, open, structSize, pack,
// clearFilter and setFilter of `table`; the whole table becomes the super
// table the replaced methods call.
void q7Init(MethodTable* table);

// Analyses the area's filter into its bitmap: 0, or -1 (the area filters
// the slow way; lastError says why).
int analyseAreaFilter(WorkArea* a);

// The command filter: an optimized FOR condition put in place in the area
// for the length of one command. The answer is 2 (the bitmap decides), 1
// (the bitmap narrows, the remainder is evaluated on its records) or 0 (not
// optimized: the area is unchanged and the command evaluates its FOR).
int setCommandFilter(WorkArea* a, std::string_view forText, bool limitToOrder, bool ignoreFilter);
// Restores what setCommandFilter replaced; nothing without a saved state.
void restoreCommandFilter(WorkArea* a);

// Whether the area's driver is one the optimizer serves (0), else 2001 / 2003.
Code areaCheck(WorkArea* a);
// The host's current area when the optimizer serves it; else nullptr with
// lastError 2001 or 2003.
WorkArea* servedArea();
// Whether a command condition can be optimized in the area at all: 0, or
// 2027 (optimization off), 2001 / 2003, 2005 (no open order).
Code commandReady(WorkArea* a);

// The library's start-up entry: registers Q7INIT with the driver registry
// and the optimizer's host-callable functions.
bool libraryStartup();

}  // namespace orb::optimizer

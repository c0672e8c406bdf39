// Walking the records of a scope (FOR, WHILE, NEXT, RECORD, REST, ALL) in
// the area's current order, as the host's record commands do.
#pragma once

#include <functional>

#include "host/rdd/area_types.h"
#include "host/core/status.h"

namespace orb {

struct WorkArea;

// True when the FOR/WHILE/filter block yields true (a non-logical result or
// NIL block counts as true; a failed evaluation as false).
bool blockIsTrue(const Value& block);

// Calls visit() for every record of the scope, through the area's method
// table: RECORD n visits n alone; NEXT n and REST start at the current
// record, ALL at the top; WHILE stops the walk, FOR skips records. The walk
// stops at the first non-zero status of visit() or of a move, and returns it.
ErrCode walkScope(WorkArea* area, const ScopeInfo& scope, const std::function<ErrCode()>& visit);

// A command filter an optimizer puts in place around a walk of every record
// with a FOR condition: begin() answers non-zero when the area's filtered
// movement now visits exactly the records the FOR condition selects (the
// walk then skips its own FOR test); end() takes it away again.
struct CommandFilterHooks {
  int (*begin)(WorkArea* area, const ScopeInfo& scope) = nullptr;
  void (*end)(WorkArea* area) = nullptr;
};
void setCommandFilterHooks(const CommandFilterHooks& hooks);

}  // namespace orb

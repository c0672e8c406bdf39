// The driver library's start-up entry and the table of its host-callable
// functions, registered as direct functions: a key expression such as
// OBCHAR(15) calls its function as directly as UPPER(LAST) calls UPPER.
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_functions.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

OrderTag* orderArgument(std::span<Value> args, std::size_t k, WorkArea** area) {
  WorkArea* a = db::currentWorkArea();
  *area = a;
  if (!a || a->driverName != kDriverName || !a->indexState) return nullptr;
  const Value& order = argAt(args, k);
  const Value& bag = argAt(args, k + 1);
  const int n = order.isNil() && !bag.isString() ? a->currentOrder : resolveOrderValue(a, order, bag);
  auto& s = stateOf(a);
  return n >= 1 && static_cast<std::size_t>(n) < s.slots.size() ? s.slots[static_cast<std::size_t>(n)] : nullptr;
}

IndexLock::IndexLock(WorkArea* a, OrderTag& t, bool write) : a_(a), t_(t) { ok = lockIndex(a, *t.file, write); }
IndexLock::~IndexLock() {
  if (ok) unlockIndex(a_, *t_.file, changed_);
}

void registerFunctions() {
  for (auto family : {conversionFunctions(), helperFunctions(), conditionFunctions(), scopeFunctions(), positionFunctions(), ownKeyFunctions()})
    for (const FunctionEntry& e : family) registerDirectFunction(e.name, e.fn, e.pure, e.stored ? kUseStored : 0);
}

bool libraryStartup() {
  const bool ok = registerDriver();
  registerFunctions();
  return ok;
}

}  // namespace orb::orbobx

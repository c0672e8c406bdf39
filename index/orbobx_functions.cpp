// The driver library's start-up entry and the table of its host-callable
// functions, registered as direct functions: a key expression such as
// OBCHAR(15) calls its function as directly as UPPER(LAST) calls UPPER.
#include "host/symbols.h"
#include "index/orbobx.h"
#include "index/orbobx_functions.h"

namespace orb::orbobx {

void registerFunctions() {
  for (auto family : {conversionFunctions(), helperFunctions(), conditionFunctions(), scopeFunctions(), positionFunctions()})
    for (const FunctionEntry& e : family) registerDirectFunction(e.name, e.fn, e.pure);
}

bool libraryStartup() {
  const bool ok = registerDriver();
  registerFunctions();
  return ok;
}

}  // namespace orb::orbobx

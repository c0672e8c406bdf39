// The services library's start-up entry.
#include "services/service_functions.h"
#include "services/services.h"

namespace orb::services {

// Registers the three families first and installs the dispatcher last. The result is always true,
// whatever those calls do.
bool libraryStartup() {
  for (auto family : {triggerFunctions(), dictionaryFunctions(), rollbackFunctions()})
    for (const FunctionEntry& e : family) registerDirectFunction(e.name, e.fn, false, e.uses);
  installDispatcher();
  return true;
}

}  // namespace orb::services

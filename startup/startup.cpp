#include "startup/startup.h"

#include <mutex>

#include "host/api/database_functions.h"
#include "host/core/startup.h"

namespace orb {

bool startup() {
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    db::registerDatabaseFunctions();
    // The linked libraries' entries: OBDBF, and ORBOBX with its functions.
    ok = runStartupEntries();
  });
  return ok;
}

}  // namespace orb

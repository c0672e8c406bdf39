#include "startup/startup.h"

#include <mutex>

#include "host/api/database_functions.h"
#include "host/core/settings.h"
#include "host/core/startup.h"
#include "host/rdd/registry.h"

namespace orb {

bool startup() {
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    db::registerDatabaseFunctions();
    // The linked libraries' entries: OBDBF, and ORBOBX with its functions.
    ok = runStartupEntries();
    // The default driver, unless the program named one: the index driver
    // applications open tables with, else the plain DBF driver.
    if (settings().defaultDriver.empty())
      for (const char* name : {"ORBOBX", "OBDBF"})
        if (rdd::isRegistered(name)) {
          settings().defaultDriver = name;
          break;
        }
  });
  return ok;
}

}  // namespace orb

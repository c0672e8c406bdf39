#include "startup/startup.h"

#include <mutex>

#include "driver/obdbf.h"
#include "host/api/database_functions.h"
#if ORB_HAVE_ORBOBX
#include "index/orbobx/orbobx.h"
#endif

namespace orb {

bool startup() {
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] {
    db::registerDatabaseFunctions();
    ok = obdbf::registerDriver();
#if ORB_HAVE_ORBOBX
    ok = orbobx::registerDriver() && ok;
#endif
  });
  return ok;
}

}  // namespace orb

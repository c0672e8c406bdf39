// The loadable extension: `.load ./orb_vtab` in the sqlite3 shell, or
// sqlite3_load_extension(db, "orb_vtab", ...), registers the module.
#include <sqlite3ext.h>

#include "sql/module.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_orbvtab_init(sqlite3* db, char** err,
                                                                           const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  const int rc = orb::sql::registerModule(db);
  if (rc != SQLITE_OK && err) *err = sqlite3_mprintf("orb: the module could not be registered (%d)", rc);
  return rc;
}

// orbtool append TABLE [--shared] [--count N] NAME=EXPR...: appends records,
// each field set from an expression evaluated in the table's area (so
// RECNO() numbers them).
#include <cstdio>

#include "host/api/api.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/api/api.h"
#include "host/core/error.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"append", "append TABLE [--shared] [--count N] NAME=EXPR...",
                       "append records with fields set from expressions", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table;
  bool shared = false;
  unsigned long count = 1;
  Assignments sets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--shared") {
      shared = true;
    } else if (a == "--count" && i + 1 < args.size()) {
      const std::string& n = args[++i];
      if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos)
        return usageError(kCommand, "bad count " + n);
      count = std::stoul(n);
    } else if (!takeTableOrAssignment(a, table, sets)) {
      return usageError(kCommand, "unexpected argument " + a);
    }
  }
  if (table.empty()) return usageError(kCommand);
  if (int rc = openTable(table, shared, false)) return rc;
  FieldSets compiled;
  if (int rc = compileFieldSets(sets, compiled)) return rc;
  ErrorCapture errors;
  bool ok = true;
  for (unsigned long n = 0; n < count && ok; ++n) {
    if (db::append() != 0) {
      ok = false;
      break;
    }
    if (!applyFieldSets(compiled)) {
      ok = false;
      break;
    }
  }
  if (db::closeArea() != 0) ok = false;
  if (!ok) return failure("append failed" + errors.suffix());
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool

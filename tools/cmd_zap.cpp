// orbtool zap TABLE: removes every record (the table is opened exclusively).
#include <cstdio>

#include "host/api.h"
#include "host/error.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

// Empties a table opened exclusively, and reports failure if either the zap or the close fails.
const Command kCommand{"zap", "zap TABLE", "remove every record of a table", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(kCommand);
  if (!openTable(args[0], false, false)) return 1;
  std::string message;
  ErrorHandler previous = setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
    // Keeps the first error, which later ones must not overwrite.
    if (message.empty()) message = formatError(e);
    return 0;
  });
  int rc = db::zap() == 0 ? 0 : 1;
  if (db::closeArea() != 0) rc = 1;
  // Restored after the close, so its errors are caught too; the handler refers to the local
  // message and must not outlive it.
  setErrorHandler(previous);
  if (rc) return failure("zap failed" + (message.empty() ? std::string() : ": " + message));
  return 0;
}

const CommandRegistration registration([] {
  Command c = kCommand;
  c.run = run;
  return c;
}());

}  // namespace
}  // namespace orb::tool

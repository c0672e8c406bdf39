// orbtool drop-tag TABLE TAG: removes a tag from the open index files (the
// file itself when it was the file's only tag).
#include "host/api/api.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"drop-tag", "drop-tag TABLE TAG", "remove an index tag", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].rfind("--", 0) == 0) return usageError(kCommand);
  if (int rc = openTable(args[0], false, false)) return rc;
  ErrorCapture errors;
  const Value tag = Value::string(args[1]);
  if (db::orderInfo(3, tag).asInteger() == 0) {
    (void)db::closeArea();
    return notFound("no tag " + upper(args[1]));
  }
  if (db::ordDestroy(tag) != 0) {
    (void)db::closeArea();
    return failure("cannot drop tag " + upper(args[1]) + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool

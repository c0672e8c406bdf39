// orbtool drop-tag TABLE TAG: removes a tag from the open index files (the
// file itself when it was the file's only tag).
#include "host/api.h"
#include "host/text.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"drop-tag", "drop-tag TABLE TAG", "remove an index tag", nullptr};

int run(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0].rfind("--", 0) == 0) return usageError(kCommand);
  if (!openTable(args[0], false, false)) return 1;
  ErrorCapture errors;
  const Value tag = Value::string(args[1]);
  if (db::orderInfo(3, tag).asInteger() == 0) {
    db::closeAll();
    return failure("no tag " + upper(args[1]));
  }
  const ErrCode rc = db::ordDestroy(tag);
  db::closeAll();
  if (rc != 0) return failure("cannot drop tag " + upper(args[1]) + errors.suffix());
  return 0;
}

const CommandRegistration registration(kCommand, run);

}  // namespace
}  // namespace orb::tool

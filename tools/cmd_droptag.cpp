// orbtool drop-tag TABLE TAG: removes a tag from the open index files (the
// file itself when it was the file's only tag).
#include "host/api/api.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"drop-tag",
                       "drop-tag TABLE TAG",
                       "remove an index tag",
                       nullptr,
                       {},
                       {},
                       2,
                       2,
                       "The table is opened exclusively. An index file whose only tag is dropped\n"
                       "is removed.\n",
                       "drop-tag people ADULTS",
                       run};

// Each early return after the open closes the area first and ignores the result of that close, so
// the exit code tells of the original problem.
int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const std::string& name = args.positional()[1];
  if (int rc = openTable(table, false, false)) return rc;
  ErrorCapture errors;
  const Value tag = Value::string(name);
  // An answer of 0 is taken as no such tag. Asking before the drop gives a mistyped name the
  // notFound exit instead of the general failure of ordDestroy.
  if (db::orderInfo(3, tag).asInteger() == 0) {
    (void)db::closeArea();
    return notFound("no tag " + upper(name) + " in table " + table);
  }
  if (db::ordDestroy(tag) != 0) {
    (void)db::closeArea();
    return failure("cannot drop tag " + upper(name) + errors.suffix());
  }
  // The result of closing becomes the exit code, so a drop counts as done only when the table also
  // closes well.
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

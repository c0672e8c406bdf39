// orbtool copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the host's COPY TO of the selected records
// into a new table TARGET; a FOR condition goes through the optimizer's
// command filter.
#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"copy",
                       "copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "copy the selected records into a new table",
                       nullptr,
                       selectionOptions(),
                       {},
                       2,
                       2,
                       "TARGET is created with TABLE's fields and gets the selected records in\n"
                       "the selection's order. An expression or FOR condition that fails on a\n"
                       "record stops the copy (exit 3). --explain and --no-optimize: see count.\n",
                       "copy people adults --for 'AGE >= 18' --order NAME",
                       run};

int run(const Args& args) {
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  sel.printExplanation();
  ErrorCapture errors;
  const ErrCode rc = db::copyTo(args.positional()[1], {}, sel.forScope());
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure("copy of " + args.positional()[0] + " to " + args.positional()[1] + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

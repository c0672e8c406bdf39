// orbtool list TABLE [EXPR...] [--off] [--for EXPR] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the host's LIST of the
// selected records; a FOR condition goes through the optimizer's command
// filter.
#include <cstdio>
#include <sstream>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

// Prints the chosen expressions for the selected records of one table. Selection opens the table
// and works out expressions and scope, db::list writes into a string, and that string is converted
// and printed in one go. Every step that fails ends the command with its own exit code.
int run(const Args& args);

// Puts --off ahead of the options shared with the other selecting commands.
std::vector<Option> listOptions() {
  std::vector<Option> o = {{"--off", "", "without the record numbers"}};
  for (Option& s : selectionOptions()) o.push_back(std::move(s));
  return o;
}

// One positional argument, the table, is required; the cast of -1 gives the largest size_t, so the
// number of expressions has no practical limit.
const Command kCommand{"list",
                       "list TABLE [EXPR...] [--off] [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]"
                       " [--no-optimize]",
                       "list expressions of the selected records",
                       nullptr,
                       listOptions(),
                       {},
                       1,
                       static_cast<std::size_t>(-1),
                       "The host's LIST: one line a record, its number (unless --off) and the\n"
                       "expressions' values (every field when none is given), as UTF-8.\n"
                       "--explain and --no-optimize: see count.\n",
                       "list people NAME AGE --for 'AGE > 30' --off",
                       run};

int run(const Args& args) {
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  std::vector<std::string> exprs;
  if (int rc = sel.expressions(args, exprs)) return rc;
  sel.printExplanation();
  // Created after the selection is set up, so it covers the listing itself.
  ErrorCapture errors;
  std::ostringstream listed;
  const ErrCode rc = db::list(listed, exprs, sel.forScope(), args.has("--off"));
  // Printed before the error check, so lines produced ahead of a failure still reach stdout.
  std::fputs(sel.text().out(listed.str()).c_str(), stdout);
  // A captured message counts as failure even when db::list returned 0.
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure("list of " + args.positional()[0] + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

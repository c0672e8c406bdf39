// orbtool list TABLE [EXPR...] [--off] [--for EXPR] [--order TAG]
// [--scope LOW[:HIGH]] [--explain] [--no-optimize]: the host's LIST of the
// selected records; a FOR condition goes through the optimizer's command
// filter.
#include <cstdio>
#include <sstream>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/core/settings.h"
#include "tools/condition.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

// Prints the chosen expressions for the selected records of one table. Selection opens the table
// and works out expressions and scope, db::list writes into a string, and that string is converted
// and printed in one go. Every step that fails ends the command with its own exit code.
int run(const Args& args);

std::vector<Option> listOptions() {
  std::vector<Option> o = {{"--off", "", "without the record numbers"}};
  for (Option& s : selectionOptions()) o.push_back(std::move(s));
  o.push_back(dateFormatOption());
  return o;
}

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
                       "expressions' values (every field when none is given), as UTF-8; dates\n"
                       "as YYYY-MM-DD unless --date-format gives another form.\n"
                       "--explain and --no-optimize: see count.\n",
                       "list people NAME AGE --for 'AGE > 30' --off",
                       run};

int run(const Args& args) {
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  std::vector<std::string> exprs;
  if (int rc = sel.expressions(args, exprs)) return rc;
  // Each expression compiles first, so that a wrong name is named as the
  // other commands name it.
  for (std::size_t i = 1; i < args.positional().size(); ++i) {
    const std::string& source = args.positional()[i];
    Value block;
    if (source.find_first_of(" +-*/()%$<>=!.\"'[]") == std::string::npos && db::fieldPos(source) == 0) {
      (void)db::closeArea();
      return notFound("no field " + source + " in table " + args.positional()[0]);
    }
    if (int rc = compileExpression("expression", source, sel.text(), block)) {
      (void)db::closeArea();
      return rc;
    }
  }
  sel.printExplanation();
  ErrorCapture errors;
  std::ostringstream listed;
  // LIST shows dates in the host's date format: the command's, while it runs.
  Settings& settings = orb::settings();
  const std::string hostFormat = settings.dateFormat;
  settings.dateFormat = sel.text().datePattern().empty() ? "YYYY-MM-DD" : sel.text().datePattern();
  const ErrCode rc = db::list(listed, exprs, sel.forScope(), args.has("--off"));
  settings.dateFormat = hostFormat;
  std::fputs(sel.text().out(listed.str()).c_str(), stdout);
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure("list of " + args.positional()[0] + " failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

// orbtool sum TABLE EXPR... and orbtool average TABLE EXPR... with
// [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]
// [--no-optimize]: the host's SUM and AVERAGE of each expression over the
// selected records, one number a line; a FOR condition goes through the
// optimizer's command filter.
#include <cstdio>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

// Computes sums or averages of expressions over the selected records, printing one number a line.
// Both commands run through aggregate, which opens the selection, resolves the expressions, calls
// the host and checks for errors before printing anything. The two commands differ in their
// definition and in the host function called.
int sum(const Args& args);
int average(const Args& args);

const char* const kDetails =
    "The host's record command over the selected records. An expression or FOR\n"
    "condition that fails on a record stops the command (exit 3); a FOR\n"
    "condition that is not logical takes the record, as the host's commands do.\n"
    "--explain and --no-optimize: see count.\n";

// At least two positional arguments are needed: the table and one expression.
const Command kSum{"sum",
                   "sum TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                   "sum numeric expressions over the selected records",
                   nullptr,
                   selectionOptions(),
                   {},
                   2,
                   static_cast<std::size_t>(-1),
                   kDetails,
                   "sum people SALARY 'SALARY * 12' --for 'STATE = \"CA\"'",
                   sum};
const Command kAverage{"average",
                       "average TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]"
                       " [--no-optimize]",
                       "average numeric expressions over the selected records",
                       nullptr,
                       selectionOptions(),
                       {},
                       2,
                       static_cast<std::size_t>(-1),
                       kDetails,
                       "average people AGE --for 'AGE > 30' --no-optimize",
                       average};

// command is passed in so that messages from the selection and from a failure can carry the right
// command name.
int aggregate(const Command& command, const Args& args, bool isAverage) {
  Selection sel;
  if (int rc = sel.open(command, args)) return rc;
  std::vector<std::string> exprs;
  if (int rc = sel.expressions(args, exprs)) return rc;
  sel.printExplanation();
  std::vector<double> out;
  ErrorCapture errors;
  const ErrCode rc = isAverage ? db::average(exprs, sel.forScope(), out) : db::sum(exprs, sel.forScope(), out);
  // The host call can return 0 and still have reported an error; no results are printed then,
  // since they might be incomplete.
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure(command.name + " of " + args.positional()[0] + " failed" + errors.suffix());
  }
  // Ten significant digits without trailing zeros: 1234.50 prints as 1234.5, and 12345678901 as
  // 1.23456789e+10.
  for (double v : out) std::printf("%.10g\n", v);
  return closeTable();
}

// Thin wrappers with the signature that Command expects; each binds its own definition and the
// flag.
int sum(const Args& args) { return aggregate(kSum, args, false); }
int average(const Args& args) { return aggregate(kAverage, args, true); }

// Placed after both definitions, because the constructor takes a finished Command.
const CommandRegistration sumRegistration(kSum);
const CommandRegistration averageRegistration(kAverage);

}  // namespace
}  // namespace orb::tool

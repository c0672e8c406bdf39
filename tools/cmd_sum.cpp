// orbtool sum TABLE EXPR... and orbtool average TABLE EXPR... with
// [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]
// [--no-optimize]: the host's SUM and AVERAGE of each expression over the
// selected records, one number a line; a FOR condition goes through the
// optimizer's command filter.
#include <cstdio>

#include "host/api.h"
#include "host/db_commands.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kSum{"sum", "sum TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                   "sum expressions over the selected records", nullptr};
const Command kAverage{"average",
                       "average TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                       "average expressions over the selected records", nullptr};

int aggregate(const Command& command, const std::vector<std::string>& args, bool average) {
  Selection sel;
  std::vector<std::string> exprs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (sel.take(args, i)) continue;
    if (args[i].rfind("--", 0) == 0) return usageError(command, "unexpected argument " + args[i]);
    exprs.push_back(args[i]);
  }
  if (sel.table.empty() || exprs.empty()) return usageError(command);
  if (!sel.open()) return 1;
  sel.printExplanation();
  sel.applyOptimizeSetting();
  std::vector<double> out;
  ErrorCapture errors;
  const ErrCode rc = average ? db::average(exprs, sel.forScope(), out) : db::sum(exprs, sel.forScope(), out);
  db::closeArea();
  if (rc != 0) return failure(command.name + " failed" + errors.suffix());
  for (double v : out) std::printf("%.10g\n", v);
  return 0;
}

const CommandRegistration sumRegistration(kSum, [](const std::vector<std::string>& a) {
  return aggregate(kSum, a, false);
});
const CommandRegistration averageRegistration(kAverage, [](const std::vector<std::string>& a) {
  return aggregate(kAverage, a, true);
});

}  // namespace
}  // namespace orb::tool

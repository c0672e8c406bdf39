/*
 * Sets up the table, order, scope and condition that a command's walk over records depends on.
 * open() prepares them in sequence and keeps the condition both compiled and in the table's bytes.
 * expressions() converts the remaining arguments and relies on the code page that open() attached.
 */
#include "tools/selection.h"

#include <cstdio>

#include "host/api/api.h"
#include "host/rdd/workarea.h"
#include "tools/drivers.h"

namespace orb::tool {

std::vector<Option> selectionOptions() {
  return {{"--for", "EXPR", "only the records for which the logical EXPR is true"},
          {"--order", "TAG", "in the order of the index tag TAG"},
          {"--scope", "LOW[:HIGH]",
           "within TAG's keys from LOW to HIGH (LOW alone bounds both ends; an empty end is open)"},
          {"--explain", "", "print how the FOR condition is optimized on stderr"},
          {"--no-optimize", "", "evaluate the FOR condition on every record"},
          codePageOption()};
}

int Selection::open(const Command& command, const Args& args) {
  if (int rc = text_.configure(command, args)) return rc;
  const std::string& table = args.positional()[0];
  if (args.has("--scope") && !args.has("--order")) return usageError(command, "--scope needs --order");
  if (int rc = openTable(table, true, true)) return rc;
  // From here the table is open, so a failure sets rc and skips the later steps instead of
  // returning, which leaves one close at the end. The code page is attached first because the
  // conversions below use it.
  int rc = text_.attachTable(db::currentWorkArea()->header);
  std::string scope, problem;
  if (rc == 0 && !text_.in(args.get("--scope"), scope, "the scope", &problem)) rc = failure(problem);
  if (rc == 0 && (rc = focusOrderAndScope(table, args.get("--order"), scope, problem)) != 0)
    say(problem);
  if (rc == 0) rc = for_.compile("FOR condition", args.get("--for"), text_);
  if (rc == 0 && !text_.in(args.get("--for"), forBytes_, "the FOR condition", &problem)) rc = failure(problem);
  explain_ = args.has("--explain");
  noOptimize_ = args.has("--no-optimize");
  if (rc != 0) (void)db::closeArea();
  return rc;
}

int Selection::expressions(const Args& args, std::vector<std::string>& out) const {
  const std::vector<std::string>& given = args.positional();
  // Starts at 1 because argument 0 is the table. On a failure, expressions converted earlier
  // remain in out.
  for (std::size_t i = 1; i < given.size(); ++i) {
    std::string bytes, problem;
    if (!text_.in(given[i], bytes, "the expression", &problem)) {
      (void)db::closeArea();
      return failure(problem);
    }
    out.push_back(std::move(bytes));
  }
  return 0;
}

}  // namespace orb::tool

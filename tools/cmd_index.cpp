// orbtool index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]:
// builds a tag (INDEX ON ... TAG ... [OF BAG]).
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "index",
    "index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]",
    "build an index tag",
    nullptr,
    {{"--tag", "NAME", "the tag's name (at most 10 characters)"},
     {"--on", "EXPR", "the key expression"},
     {"--for", "EXPR", "only records for which the logical EXPR is true get a key"},
     {"--unique", "", "one key per value"},
     {"--file", "BAG", "the index file (default: the table's structural index)"},
     codePageOption()},
    {},
    1,
    1,
    "A tag of that name in the file is replaced.\n",
    "index people --tag NAME --on 'UPPER(NAME)'\n"
    "index people --tag ADULTS --on AGE --for 'AGE >= 18'",
    run};

// Compiles and evaluates `source` on the blank record, so that a wrong
// name or type is named before the build: 0, or kExitRuntime after printing.
int tryExpression(const std::string& what, const std::string& source, const TextIo& text, bool mustBeLogical) {
  Value block;
  if (int rc = compileExpression(what, source, text, block)) return rc;
  (void)db::goTo(0);
  Value v;
  ErrorCapture errors;
  if (expr::evaluate(block, v) != 0) return failure(what + " " + source + " fails" + errors.suffix());
  if (mustBeLogical && !v.isLogical()) return failure(what + " must be logical, got " + valueTypeWord(v));
  if (!mustBeLogical && !v.isString() && !v.isNumeric() && !v.isDate() && !v.isLogical())
    return failure(what + " " + source + " must give a character, numeric, date or logical value");
  return 0;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const std::string tag = args.get("--tag"), on = args.get("--on"), forText = args.get("--for");
  if (tag.empty() || on.empty()) return usageError(kCommand, "--tag and --on are needed");
  if (tag.size() > 10) return usageError(kCommand, "tag name " + tag + " is longer than 10 characters");
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, false, false)) return rc;
  if (int rc = text.attachTable(db::currentWorkArea()->header)) {
    (void)db::closeArea();
    return rc;
  }
  std::string key, condition, problem;
  int rc = tryExpression("key expression", on, text, false);
  if (rc == 0 && !forText.empty()) rc = tryExpression("FOR condition", forText, text, true);
  if (rc == 0 && (!text.in(on, key, "the key expression", &problem) ||
                  !text.in(forText, condition, "the FOR condition", &problem)))
    rc = failure(problem);
  if (rc) {
    (void)db::closeArea();
    return rc;
  }
  ErrorCapture errors;
  if (db::ordCreate(args.get("--file"), tag, key, args.has("--unique"), condition) != 0) {
    (void)db::closeArea();
    return failure("cannot build tag " + tag + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

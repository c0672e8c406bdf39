// orbtool index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]
// [--while EXPR] [--next N] [--record N] [--rest] [--custom] [--subindex TAG]
// [--progress]: builds a tag (INDEX ON ... TAG ... [OF BAG]) with the
// pending conditions of those options. --subindex builds over TAG's keys
// (the current set of records); --progress draws a bar on stderr when it is
// a terminal.
#include <cstdio>
#include <cstdlib>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/symbols.h"
#include "host/io/file_io.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/drivers.h"
#include "tools/progress_bar.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "index",
    "index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG] [--while EXPR] [--next N] "
    "[--record N] [--rest] [--custom] [--subindex TAG] [--progress]",
    "build an index tag",
    nullptr,
    {{"--tag", "NAME", "the tag's name (at most 10 characters)"},
     {"--on", "EXPR", "the key expression"},
     {"--for", "EXPR", "only records for which the logical EXPR is true get a key"},
     {"--unique", "", "one key per value"},
     {"--file", "BAG", "the index file (default: the table's structural index)"},
     {"--while", "EXPR", "the build stops at the first record where the logical EXPR is false"},
     {"--next", "N", "only the N records from the first one"},
     {"--record", "N", "only record N"},
     {"--rest", "", "the records from the first one (in the --subindex order)"},
     {"--custom", "", "an empty tag whose keys the application adds (OB_KEYADD)"},
     {"--subindex", "TAG", "walk TAG's keys instead of the table"},
     {"--progress", "", "draw a progress bar on stderr when it is a terminal"},
     codePageOption()},
    {},
    1,
    1,
    "A tag of that name in the file is replaced. --while, --next, --record, --rest,\n"
    "--subindex and --custom make a restricted tag; REINDEX rebuilds it from its\n"
    "FOR condition alone. A key of OBCHAR(N), OBNUM(N), OBDATE() or OBLOG() makes a\n"
    "free-format tag that holds only the keys added to it (OB_KEYADD).\n",
    "index people --tag NAME --on 'UPPER(NAME)'\n"
    "index people --tag ADULTS --on AGE --for 'AGE >= 18'\n"
    "index people --tag YOUNG --on AGE --subindex NAME --for 'AGE < 40'",
    run};

std::uint32_t progressTotal = 0;
ProgressBar* progressBar = nullptr;  // the bar of --progress while the build runs

// The EVAL block of --progress: redraws the bar from the build's key count.
bool drawProgress(std::span<Value>, Value& out) {
  Value keys;
  (void)callFunction("OB_KEYSINC", {}, keys);
  if (progressBar) progressBar->show("keys", static_cast<std::uint64_t>(keys.asInteger()), progressTotal);
  out = Value::logical(true);
  return true;
}

// A count or record number of 1 to 2^32 - 1.
bool count(const std::string& v, std::uint32_t& out) {
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end || n < 1 || n > 0xFFFFFFFFll) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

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
  if (!mustBeLogical && v.isMemo())
    return failure(what + " " + source + " gives a memo value: a memo field cannot be a key (LEFT(" + source +
                   ", 40), say, can)");
  if (!mustBeLogical && !v.isString() && !v.isNumeric() && !v.isDate() && !v.isDateTime() && !v.isLogical())
    return failure(what + " " + source + " must give a character, numeric, date or logical value");
  return 0;
}

// The pending conditions of the build options, compiled in the open table:
// 0, or the exit code after printing the problem.
int buildConditions(const Args& args, const TextIo& text, OrderCondInfo& cond) {
  const std::string subindex = args.get("--subindex");
  if (std::string problem; int rc = focusOrderAndScope(args.positional()[0], subindex, "", problem)) {
    say(problem);
    return rc;
  }
  cond.useCurrent = !subindex.empty();
  cond.rest = args.has("--rest");
  cond.custom = args.has("--custom");
  if (args.has("--while")) {
    cond.whileText = args.get("--while");
    if (int rc = compileExpression("WHILE condition", cond.whileText, text, cond.whileBlock)) return rc;
  }
  if (args.has("--progress") && fileio::stderrIsTerminal()) {
    progressTotal = db::reccount();
    cond.step = std::max<std::uint32_t>(1, progressTotal / 100);
    registerDirectFunction("_ORBTOOLBAR", drawProgress);
    if (expr::compile("{|| _ORBTOOLBAR()}", nullptr, cond.evalBlock) != 0) cond.evalBlock = Value();
  }
  // REST and NEXT start at the current record: the first one.
  cond.startRecord = cond.rest || cond.nextCount ? (db::goTop(), db::recno()) : 0;
  cond.active = cond.custom || cond.useCurrent || cond.rest || cond.nextCount || cond.record ||
                !cond.whileBlock.isNil() || !cond.evalBlock.isNil();
  ErrorCapture errors;
  if (cond.active && db::ordCondSet(cond) != 0) return failure("cannot set the index conditions" + errors.suffix());
  return 0;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const std::string tag = args.get("--tag"), on = args.get("--on"), forText = args.get("--for");
  if (tag.empty() || on.empty()) return usageError(kCommand, "--tag and --on are needed");
  if (tag.size() > 10) return usageError(kCommand, "tag name " + tag + " is longer than 10 characters");
  OrderCondInfo cond;
  if (args.has("--next") && !count(args.get("--next"), cond.nextCount))
    return usageError(kCommand, "bad count " + args.get("--next"));
  if (args.has("--record") && !count(args.get("--record"), cond.record))
    return usageError(kCommand, "bad record " + args.get("--record"));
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
  if (rc == 0) rc = buildConditions(args, text, cond);
  if (rc) {
    (void)db::closeArea();
    return rc;
  }
  ErrorCapture errors;
  ErrCode built = 0;
  {
    ProgressBar bar(kCommand.name);
    progressBar = &bar;
    built = db::ordCreate(args.get("--file"), tag, key, args.has("--unique"), condition);
    progressBar = nullptr;
  }
  if (built != 0) {
    (void)db::closeArea();
    return failure("cannot build tag " + tag + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

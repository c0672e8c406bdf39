// The optimizer's host-callable functions (the Q7_ and _Q7 families), the
// command layer's count, and the library's start-up entry: Q7INIT for the
// index driver's table, the command filter around the host's record
// commands, and the functions as direct functions.
#include <span>

#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/expr/expr.h"
#include "host/expr/args.h"
#include "host/io/file_io.h"
#include "host/rdd/registry.h"
#include "host/rdd/scope_walk.h"
#include "host/core/settings.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "optimizer/area_filter.h"
#include "optimizer/command_layer.h"
#include "optimizer/filter_build.h"
#include "optimizer/q7_filters.h"

namespace orb::optimizer {

namespace {

using expr::detail::argAt;

std::string& tempPath() {
  static std::string p;
  return p;
}

// The level a command with this FOR condition would reach: 2, 1 or 0.
int isOptimizable(WorkArea* a, const Value& cond, bool limit) {
  if (Code c = commandReady(a)) {
    setLastError(c);
    return 0;
  }
  // Levels are combined with AND, so a command reaches no more than its FOR condition and the
  // area's filter both allow. b starts with its low three bits set and is narrowed by whichever of
  // the two are present.
  std::uint16_t b = 7;
  AreaFilter& f = areaFilter(a);
  if (!a->filter.text.empty()) {
    b = f.filterState;
    // A filter not yet analysed is rated from its text for this answer alone; filterState is not
    // written here.
    if (f.filterState == kFilterUnanalysed) {
      OptimizeRequest req;
      req.text = a->filter.text;
      b = build(contextFor(a, *a->scanInterface), req, true) == 0 ? req.level : kLevelNone;
    }
  }
  if (cond.isString()) {
    OptimizeRequest req;
    req.text = cond.asString();
    req.limitToOrder = limit;
    if (build(contextFor(a, *a->scanInterface), req, true) != 0) return 0;
    b &= req.level;
  }
  return b == kLevelFull ? 2 : b == kLevelPartial ? 1 : 0;
}

// Returns the last error as it was on entry. Q7_ERROR(1, n) also replaces it with n; with other
// argument shapes the call just reads.
bool q7Error(std::span<Value> args, Value& out) {
  const Code previous = lastError();
  if (args.size() == 2 && args[0].isNumeric() && args[0].asInteger() == 1 && args[1].isNumeric())
    setLastError(static_cast<Code>(args[1].asInteger()));
  out = Value::integer(previous);
  return true;
}

bool q7RecCount(std::span<Value>, Value& out) {
  out = Value::integer(state().lastCount);
  return true;
}

// Maps the setting number of the script interface to the shared setting. Callers must test for
// nullptr unless they have checked the number, as q7Set does.
std::uint16_t* settingSlot(std::int64_t n) {
  Settings& s = state().settings;
  switch (n) {
    case 1: return &s.verifyTerms;
    case 2: return &s.optimize;
    case 3: return &s.handleDeleted;
    case 4: return &s.keepBitmaps;
    default: return nullptr;
  }
}

// _Q7SET(nSetting, xValue)
bool q7SetRaw(std::span<Value> args, Value& out) {
  out = Value();
  const Value& n = argAt(args, 0);
  const Value& v = argAt(args, 1);
  std::uint16_t* slot = n.isNumeric() ? settingSlot(n.asInteger()) : nullptr;
  if (slot && (v.isLogical() || v.isNumeric()))
    *slot = static_cast<std::uint16_t>(v.isLogical() ? v.asLogical() : v.asInteger());
  return true;
}

// Q7_SET(nSetting, [xValue]): the previous value of setting 1, 2 or 4.
bool q7Set(std::span<Value> args, Value& out) {
  out = Value();
  const Value& n = argAt(args, 0);
  if (!n.isNumeric()) return true;
  const std::int64_t k = n.asInteger();
  // Setting 3 is turned away here and can be written through _Q7SET; the check also means that
  // settingSlot cannot return nullptr below.
  if (k != 1 && k != 2 && k != 4) return true;
  std::uint16_t* slot = settingSlot(k);
  out = Value::logical(*slot != 0);
  const Value& v = argAt(args, 1);
  // A text turns the setting on when it starts with ON in either case, so "on" works and a text
  // such as "yes" turns it off. Values that are neither logical nor text leave it alone.
  if (v.isLogical()) *slot = v.asLogical();
  else if (v.isString()) *slot = upper(v.asString()).starts_with("ON");
  return true;
}

// The raw form: a missing condition is passed on as it is, so the answer then depends on the
// area's filter. Q7_ISOPTIM rates .T. in that case.
bool q7IsOptimRaw(std::span<Value> args, Value& out) {
  setLastError(kOk);
  const Value& limit = argAt(args, 1);
  out = Value::integer(isOptimizable(db::currentWorkArea(), argAt(args, 0), limit.isLogical() && limit.asLogical()));
  return true;
}

// Q7_ISOPTIM([cCondition], [lLimitToOrder])
bool q7IsOptim(std::span<Value> args, Value& out) {
  const Value& c = argAt(args, 0);
  const Value& limit = argAt(args, 1);
  if (c.isNil()) {
    // Without a condition the question is about the order: .T. limited to the order is rated,
    // unless the caller passed a limit other than true, which gives 0.
    if (!limit.isNil() && !(limit.isLogical() && limit.asLogical())) {
      out = Value::integer(0);
      return true;
    }
    out = Value::integer(isOptimizable(db::currentWorkArea(), Value::string(".T."), true));
    return true;
  }
  out = Value::integer(isOptimizable(db::currentWorkArea(), c, limit.isLogical() && limit.asLogical()));
  return true;
}

// Q7_ISFILTE(): the level of the current area's filter.
bool q7IsFilterOptimized(std::span<Value>, Value& out) {
  setLastError(kOk);
  out = Value::integer(0);
  WorkArea* a = servedArea();
  if (!a) return true;
  if (!state().settings.optimize) {
    setLastError(kOptimizeOff);
    return true;
  }
  if (a->filter.text.empty()) {
    setLastError(kNoFilter);
    return true;
  }
  AreaFilter& f = areaFilter(a);
  // The result is read back from filterState, so the return code is not needed. The first question
  // about a filter thus pays for its analysis.
  if (f.filterState == kFilterUnanalysed) (void)analyseAreaFilter(a);
  out = Value::integer(f.filterState == kLevelFull ? 2 : f.filterState == kLevelPartial ? 1 : 0);
  return true;
}

// Leaves the command filter in place when it succeeds, so the command layer must follow with
// _Q7RESTCMD. A condition that is not text sets nothing and gives 0.
bool q7SetCommandFilter(std::span<Value> args, Value& out) {
  const Value& c = argAt(args, 0);
  const Value& limit = argAt(args, 1);
  const Value& ignore = argAt(args, 2);
  out = Value::integer(c.isString() ? setCommandFilter(db::currentWorkArea(), c.asString(),
                                                       limit.isLogical() && limit.asLogical(),
                                                       ignore.isLogical() && ignore.asLogical())
                                    : 0);
  return true;
}

bool q7RestoreCommand(std::span<Value>, Value& out) {
  if (WorkArea* a = db::currentWorkArea()) restoreCommandFilter(a);
  out = Value();
  return true;
}

// Q7_COUNTFO([cFor], [bFor])
bool q7CountFor(std::span<Value> args, Value& out) {
  const Value& c = argAt(args, 0);
  const Value& b = argAt(args, 1);
  std::uint32_t n = 0;
  WorkArea* a = db::currentWorkArea();
  if (a) {
    // A text, or no condition at all, goes to the count that can use the bitmap. The block is used
    // when cFor is some other type, and then there is no text to analyse.
    if (c.isString() || c.isNil()) {
      (void)countFor(a, c.isString() ? c.asString() : ".T.", n);
    } else if (b.isBlock()) {
      ScopeInfo scope;
      scope.forBlock = b;
      (void)db::count(scope, n);
    }
  }
  out = Value::integer(n);
  return true;
}

// Q7_SETTEMP([cPath]): the previous path (or Q7TEMP of the environment).
bool q7SetTemp(std::span<Value> args, Value& out) {
  out = Value::string(tempPath().empty() ? fileio::environment("Q7TEMP") : tempPath());
  if (argAt(args, 0).isString()) tempPath() = args[0].asString();
  return true;
}

// A FOR condition as a record command's scope: the text (for the command
// filter) and its block (bFor, or compiled from the text). False when the
// text does not compile (the host reported it).
bool forScope(const Value& cFor, const Value& bFor, ScopeInfo& scope) {
  scope = ScopeInfo{};
  if (!cFor.isString()) {
    if (bFor.isBlock()) scope.forBlock = bFor;
    return true;
  }
  scope.forText = cFor.asString();
  // For a text of blanks find_last_not_of gives npos, npos + 1 wraps to 0, and the first erase
  // removes everything.
  scope.forText.erase(scope.forText.find_last_not_of(' ') + 1);
  scope.forText.erase(0, scope.forText.find_first_not_of(' '));
  // A block supplied by the caller is taken without compiling the text, so a text that does not
  // compile goes unnoticed here.
  if (bFor.isBlock()) {
    scope.forBlock = bFor;
    return true;
  }
  return expr::compile(scope.forText, db::currentWorkArea(), scope.forBlock) == 0;
}

// Q7_DBEVAL(bBlock, [cFor], [bFor])
bool q7DbEval(std::span<Value> args, Value& out) {
  out = Value();
  ScopeInfo scope;
  if (argAt(args, 0).isBlock() && forScope(argAt(args, 1), argAt(args, 2), scope)) (void)db::dbEval(args[0], scope);
  return true;
}

// Q7_COPY(cTarget, [aFields], [cFor], [bFor], [cDriver])
bool q7Copy(std::span<Value> args, Value& out) {
  out = Value();
  const Value& target = argAt(args, 0);
  ScopeInfo scope;
  if (!target.isString() || !forScope(argAt(args, 2), argAt(args, 3), scope)) return true;
  std::vector<std::string> fields;
  if (argAt(args, 1).isArray())
    for (const Value& f : *args[1].asArray())
      if (f.isString()) fields.push_back(f.asString());
  const Value& driver = argAt(args, 4);
  (void)db::copyTo(target.asString(), fields, scope, driver.isString() ? driver.asString() : std::string());
  return true;
}

// Q7_SETFILT(bFilter, [cFilter], [lNoOptimize])
bool q7SetFilter(std::span<Value> args, Value& out) {
  out = Value();
  const Value& block = argAt(args, 0);
  const Value& text = argAt(args, 1);
  const Value& noOptimize = argAt(args, 2);
  if (!text.isString()) {
    if (block.isBlock()) (void)db::setFilter(block, "");
    return true;
  }
  // A reference to the shared setting: with lNoOptimize it is switched off just while the host
  // sets the filter, and it must be restored or later filters would stay unoptimized too.
  std::uint16_t& optimize = state().settings.optimize;
  const std::uint16_t saved = optimize;
  if (noOptimize.isLogical() && noOptimize.asLogical()) optimize = 0;
  if (block.isBlock()) (void)db::setFilter(block, text.asString());
  else (void)db::setFilter(text.asString());
  optimize = saved;
  return true;
}

// _Q7ISKEYTY(cExpression): the expression gives a value an order can key.
bool q7IsKeyType(std::span<Value> args, Value& out) {
  const Value& text = argAt(args, 0);
  Value v;
  const bool ok = text.isString() && expr::evaluateText(text.asString(), db::currentWorkArea(), v) == 0 &&
                  (v.isNumeric() || v.isString() || v.isLogical() || v.isDate());
  out = Value::logical(ok);
  return true;
}

// Runs before a record command. A level above 0 leaves the command filter in place until
// endCommand; at level 0 the filter and the last error are put back, so a command that cannot be
// optimized leaves no sign of the attempt.
int beginCommand(WorkArea* a, const ScopeInfo& scope) {
  if (commandReady(a) != kOk) return 0;
  const Code saved = lastError();
  const int level = setCommandFilter(a, scope.forText, false, false);
  if (level == 0) {
    restoreCommandFilter(a);
    setLastError(saved);
  }
  return level;
}

void endCommand(WorkArea* a) { restoreCommandFilter(a); }

struct Entry {
  const char* name;
  DirectFunction fn;
};

}  // namespace

// Counts through the command filter when the condition can be optimized, else by an ordinary count
// with a FOR scope. The area must not be null, since it is read at once.
ErrCode countFor(WorkArea* a, std::string_view forText, std::uint32_t& count) {
  count = 0;
  const std::uint16_t order = a->currentOrder;
  const int level = setCommandFilter(a, forText, true, false);
  ErrCode rc = 0;
  if (level > 0) {
    AreaFilter& f = areaFilter(a);
    // The bitmap's count is the answer only if nothing is left to test per record: full level, no
    // rest from the filter or the command, and no deleted records to check separately.
    const bool exact = level == 2 && f.filterRest.isNil() && f.commandRest.isNil() &&
                       !(settings().deleted && f.filterCheckDeleted);
    if (exact) {
      count = f.filterBitmap->count();
    } else {
      // The command filter is in place and already applies the condition, so the scope stays
      // empty.
      rc = db::count(ScopeInfo{}, count);
    }
    restoreCommandFilter(a);
  } else {
    ScopeInfo scope;
    if (forText != ".T.") {
      db::ScopeClauses clauses;
      clauses.forText = std::string(forText);
      if ((rc = db::makeScope(clauses, scope)) != 0) return rc;
    }
    rc = db::count(scope, count);
  }
  // The command filter or the count may have moved the controlling order, so the one found on
  // entry is put back.
  a->currentOrder = order;
  return rc;
}

// Describes how a condition would be optimized: first its terms with the tag that serves each,
// then a real build for the level, the rest and the bitmap's size. An error ends it early with the
// code set and the fields found so far.
Explanation explain(WorkArea* a, std::string_view forText) {
  Explanation e;
  if (Code c = areaCheck(a)) {
    e.code = c;
    return e;
  }
  if (a->orderCount == 0) {
    e.code = kNoOrder;
    return e;
  }
  const AnalysisContext ctx = contextFor(a, *a->scanInterface);
  FilterAnalysis fa;
  if (Code c = parseCondition(ctx, forText, fa)) {
    e.code = c;
    return e;
  }
  addDeletionTerm(ctx, fa);
  for (const FilterTerm& t : fa.terms) {
    ExplainedTerm x;
    x.text = t.text;
    // Order 0 means that no order serves the term, so its tag and exact stay at their defaults.
    if (t.order != 0) {
      OrderInfo info;
      if (ctx.scan->orderInfo(a, t.order, t.tag, info) == 0) x.tag = info.tagName;
      x.exact = t.exact;
    }
    e.terms.push_back(std::move(x));
  }
  OptimizeRequest req;
  req.text = std::string(forText);
  // Cleared because e.code is read from the last error at the end: a build can succeed and still
  // leave a code there.
  setLastError(kOk);
  if (build(ctx, req, false) != 0) {
    e.code = lastError();
    return e;
  }
  e.level = req.level;
  e.rest = req.restText;
  if (req.bitmap) {
    e.bitmapRecords = req.bitmap->count();
    e.bitmapBytes = req.bitmap->memoryBytes();
  }
  e.code = lastError();
  return e;
}

// Connects the optimizer to the host: the driver's init routine, the hooks that pair beginCommand
// with endCommand, and the script functions of this table and of the two register calls. The
// result is true in every case.
bool libraryStartup() {
  rdd::setSymbolRoutine("Q7INIT", q7Init);
  setCommandFilterHooks({beginCommand, endCommand});
  static const Entry functions[] = {
      {"Q7_ERROR", q7Error},          {"Q7_RECCOUN", q7RecCount},    {"_Q7SET", q7SetRaw},
      {"Q7_SET", q7Set},              {"_Q7ISOPTIM", q7IsOptimRaw},  {"Q7_ISOPTIM", q7IsOptim},
      {"Q7_ISFILTE", q7IsFilterOptimized}, {"_Q7SETCMDF", q7SetCommandFilter}, {"_Q7RESTCMD", q7RestoreCommand},
      {"Q7_COUNTFO", q7CountFor},     {"Q7_SETTEMP", q7SetTemp},     {"Q7_DBEVAL", q7DbEval},
      {"Q7_COPY", q7Copy},            {"Q7_SETFILT", q7SetFilter},   {"_Q7ISKEYTY", q7IsKeyType},
  };
  for (const Entry& e : functions) registerDirectFunction(e.name, e.fn);
  registerFilterFunctions();
  registerCreateFunctions();
  return true;
}

}  // namespace orb::optimizer

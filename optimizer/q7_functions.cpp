// The optimizer's host-callable functions (the Q7_ and _Q7 families), the
// command layer's count, and the library's start-up entry: Q7INIT for the
// index driver's table, the command filter around the host's record
// commands, and the functions as direct functions.
#include <algorithm>
#include <span>
#include <sstream>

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

ErrCode countPlain(WorkArea* a, const Value& block, std::uint32_t& count);
bool writeTextFile(const std::string& name, const std::string& text);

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

// Q7_COUNTFO([cFor], [bFor]): a condition given only as a block is counted
// plainly; a text (".T." when neither is given) is optimized where it can
// be. A text that does not compile, or a condition that gives no logical
// value, raises the host's error, as the plain count would.
bool q7CountFor(std::span<Value> args, Value& out) {
  Value c = argAt(args, 0), b = argAt(args, 1);
  std::uint32_t n = 0;
  out = Value::integer(0);
  WorkArea* a = db::currentWorkArea();
  if (!a) return true;
  if (!c.isString()) c = b.isBlock() ? Value() : Value::string(".T.");
  resolveParenthesised(c, b);
  if (countFor(a, c.isString() ? c.asString() : std::string(), b, n) != 0) return false;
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
// filter, a parenthesised variable resolved) and its block (bFor, or
// compiled from the text). False when the text does not compile (the host
// reported it).
bool forScope(const Value& cFor, const Value& bFor, ScopeInfo& scope) {
  scope = ScopeInfo{};
  Value c = cFor, b = bFor;
  resolveParenthesised(c, b);
  if (!c.isString()) {
    if (b.isBlock()) scope.forBlock = b;
    return true;
  }
  scope.forText = c.asString();
  scope.forText.erase(scope.forText.find_last_not_of(' ') + 1);
  scope.forText.erase(0, scope.forText.find_first_not_of(' '));
  if (b.isBlock()) {
    scope.forBlock = b;
    return true;
  }
  return expr::compileOrRaise(scope.forText, db::currentWorkArea(), scope.forBlock) == 0;
}

// The WHILE, NEXT, RECORD and REST arguments of a record command, from
// position `at` on. A command with any of them runs plainly: the command
// filter covers whole walks only.
void scopeClauses(std::span<Value> args, std::size_t at, ScopeInfo& scope) {
  if (argAt(args, at).isBlock()) scope.whileBlock = args[at];
  if (argAt(args, at + 1).isNumeric()) scope.next = static_cast<std::uint32_t>(std::max<std::int64_t>(0, args[at + 1].asInteger()));
  if (argAt(args, at + 2).isNumeric()) scope.record = static_cast<std::uint32_t>(std::max<std::int64_t>(0, args[at + 2].asInteger()));
  if (argAt(args, at + 3).isLogical()) scope.rest = args[at + 3].asLogical();
}

// Q7_DBEVAL(bBlock, [cFor], [bFor])
bool q7DbEval(std::span<Value> args, Value& out) {
  out = Value();
  ScopeInfo scope;
  if (!argAt(args, 0).isBlock()) return true;
  if (!forScope(argAt(args, 1), argAt(args, 2), scope)) return false;
  return db::dbEval(args[0], scope) == 0;
}

// Q7_COPY(cTarget, [aFields], [cFor], [bFor], [cDriver])
bool q7Copy(std::span<Value> args, Value& out) {
  out = Value();
  const Value& target = argAt(args, 0);
  ScopeInfo scope;
  if (!target.isString()) return true;
  if (!forScope(argAt(args, 2), argAt(args, 3), scope)) return false;
  std::vector<std::string> fields;
  if (argAt(args, 1).isArray())
    for (const Value& f : *args[1].asArray())
      if (f.isString()) fields.push_back(f.asString());
  const Value& driver = argAt(args, 4);
  return db::copyTo(target.asString(), fields, scope, driver.isString() ? driver.asString() : std::string()) == 0;
}

// Q7_LISTFOR(lOff, aList, lAll, cFor, bFor, bWhile, nNext, nRecord, lRest,
// lToPrint, cToFile): LIST of the expressions of aList (blocks or texts;
// every field when empty) to the console, or to the file cToFile (".TXT"
// when it has no extension). There is no printer: lToPrint lists to the
// console.
bool q7ListFor(std::span<Value> args, Value& out) {
  out = Value();
  WorkArea* a = db::currentWorkArea();
  if (!a) return true;
  std::vector<Value> blocks;
  if (argAt(args, 1).isArray()) {
    for (const Value& e : *args[1].asArray()) {
      Value block = e;
      if (e.isString() && expr::compileOrRaise(e.asString(), a, block) != 0) return false;
      if (block.isBlock()) blocks.push_back(block);
    }
  }
  ScopeInfo scope;
  if (!forScope(argAt(args, 3), argAt(args, 4), scope)) return false;
  scopeClauses(args, 5, scope);
  const bool off = argAt(args, 0).isLogical() && args[0].asLogical();
  const Value& file = argAt(args, 10);
  if (!file.isString() || file.asString().empty()) {
    std::ostringstream dropped;
    std::ostream* console = db::console();
    return db::listBlocks(console ? *console : dropped, blocks, scope, off) == 0;
  }
  std::ostringstream text;
  if (db::listBlocks(text, blocks, scope, off) != 0) return false;
  return writeTextFile(file.asString(), text.str());
}

// Q7_TOTALFO(cFile, bKey, aFields, cFor, bFor, bWhile, nNext, nRecord,
// lRest): TOTAL ON bKey (a block or a text) TO cFile, the numeric fields
// of aFields summed.
bool q7TotalFor(std::span<Value> args, Value& out) {
  out = Value();
  WorkArea* a = db::currentWorkArea();
  const Value& file = argAt(args, 0);
  if (!a || !file.isString()) return true;
  Value key = argAt(args, 1);
  if (key.isString() && expr::compileOrRaise(key.asString(), a, key) != 0) return false;
  if (!key.isBlock()) return true;
  std::vector<std::string> fields;
  if (argAt(args, 2).isArray())
    for (const Value& f : *args[2].asArray())
      if (f.isString()) fields.push_back(f.asString());
  ScopeInfo scope;
  if (!forScope(argAt(args, 3), argAt(args, 4), scope)) return false;
  scopeClauses(args, 5, scope);
  return db::totalOn(key, file.asString(), fields, scope) == 0;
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

// COUNT FOR block without the optimizer: every record of the area's walk
// whose condition is true; a value that is not logical raises the host's
// conditional error and ends the count.
ErrCode countPlain(WorkArea* a, const Value& block, std::uint32_t& count) {
  return walkScope(a, ScopeInfo{}, [&]() -> ErrCode {
    bool yes = true;
    if (!block.isNil()) {
      Value v;
      if (evalBlockValue(block, {}, v) != 0 || !expr::conditionValue(v, yes)) return kFailure;
    }
    count += yes;
    return 0;
  });
}

// Writes a command's text output to a file of the DEFAULT directory.
bool writeTextFile(const std::string& name, const std::string& text) {
  fileio::Handle h = fileio::create(name, ".TXT", fileio::kReadWrite | fileio::kCreate);
  if (h == fileio::kInvalidHandle) return false;
  const bool ok = text.empty() || fileio::write(h, text.data(), static_cast<std::uint32_t>(text.size())) ==
                                      static_cast<std::int64_t>(text.size());
  return fileio::close(h) && ok;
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

ErrCode countFor(WorkArea* a, std::string_view forText, std::uint32_t& count) {
  return countFor(a, forText, Value(), count);
}

ErrCode countFor(WorkArea* a, std::string_view forText, const Value& forBlock, std::uint32_t& count) {
  count = 0;
  const std::uint16_t order = a->currentOrder;
  const int level = forText.empty() ? 0 : setCommandFilter(a, forText, true, false);
  ErrCode rc = 0;
  if (level > 0) {
    AreaFilter& f = areaFilter(a);
    const bool exact = level == 2 && f.filterRest.isNil() && f.commandRest.isNil() &&
                       !(settings().deleted && f.filterCheckDeleted);
    if (exact) {
      count = f.filterBitmap->count();
    } else {
      rc = db::count(ScopeInfo{}, count);
    }
    restoreCommandFilter(a);
  } else {
    Value block = forBlock;
    if (block.isNil() && !forText.empty() && forText != ".T." && expr::compileOrRaise(forText, a, block) != 0)
      return kFailure;
    rc = countPlain(a, block, count);
  }
  a->currentOrder = order;
  return rc;
}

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
    if (t.order != 0) {
      OrderInfo info;
      if (ctx.scan->orderInfo(a, t.order, t.tag, info) == 0) x.tag = info.tagName;
      x.exact = t.exact;
    }
    e.terms.push_back(std::move(x));
  }
  OptimizeRequest req;
  req.text = std::string(forText);
  setLastError(kOk);
  if (build(ctx, req, false) != 0) {
    e.code = lastError();
    return e;
  }
  e.level = req.level;
  e.rest = req.restText;
  for (ExplainedTerm& x : e.terms)
    x.tested = std::find(req.testedTerms.begin(), req.testedTerms.end(), x.text) != req.testedTerms.end();
  if (req.bitmap) {
    e.bitmapRecords = req.bitmap->count();
    e.bitmapBytes = req.bitmap->memoryBytes();
  }
  e.code = lastError();
  return e;
}

bool libraryStartup() {
  rdd::setSymbolRoutine("Q7INIT", q7Init);
  setCommandFilterHooks({beginCommand, endCommand});
  static const Entry functions[] = {
      {"Q7_ERROR", q7Error},          {"Q7_RECCOUN", q7RecCount},    {"_Q7SET", q7SetRaw},
      {"Q7_SET", q7Set},              {"_Q7ISOPTIM", q7IsOptimRaw},  {"Q7_ISOPTIM", q7IsOptim},
      {"Q7_ISFILTE", q7IsFilterOptimized}, {"_Q7SETCMDF", q7SetCommandFilter}, {"_Q7RESTCMD", q7RestoreCommand},
      {"Q7_COUNTFO", q7CountFor},     {"Q7_SETTEMP", q7SetTemp},     {"Q7_DBEVAL", q7DbEval},
      {"Q7_COPY", q7Copy},            {"Q7_SETFILT", q7SetFilter},   {"_Q7ISKEYTY", q7IsKeyType},
      {"Q7_LISTFOR", q7ListFor},      {"Q7_TOTALFO", q7TotalFor},
  };
  for (const Entry& e : functions) registerDirectFunction(e.name, e.fn);
  registerFilterFunctions();
  registerCreateFunctions();
  return true;
}

}  // namespace orb::optimizer

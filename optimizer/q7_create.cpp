// Index creation through the optimizer: the order conditions of the last
// Q7_ORDCOND are kept until the next Q7_CREATEI (or Q7_ORDCREA), which
// builds the tag from the FOR condition's bitmap when it can be optimized
// (the build then walks the area with the command filter in place), and
// _Q7CONVERT, which resolves a FOR text given as "(variable)".
#include <array>
#include <span>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/expr/args.h"
#include "host/core/symbols.h"
#include "optimizer/area_filter.h"
#include "optimizer/q7_filters.h"

namespace orb::optimizer {

namespace {

using expr::detail::argAt;

// The 19 arguments of _OBCONDSET: 1 FOR text, 2 FOR block, 12 tag mode,
// 13 bag name, 14 use the current order, 19 obey the order.
constexpr std::size_t kConditions = 19;
constexpr std::size_t kFor = 0, kForBlock = 1, kTagMode = 11, kBag = 12, kUseCurrent = 13, kObey = 18;

std::array<Value, kConditions>& stored() {
  static std::array<Value, kConditions> c;
  return c;
}

bool isTrue(const Value& v) { return v.isLogical() && v.asLogical(); }

// The text compiled into a block of the area; NIL when it does not compile.
Value blockOf(const std::string& text) {
  Value v;
  if (expr::compile(text, db::currentWorkArea(), v) != 0 || !v.isBlock()) return Value();
  return v;
}

// _Q7CONDSET / Q7_ORDCOND (19 arguments): kept as the order conditions
// (argument 18 is not).
bool condSet(std::span<Value> args, Value& out) {
  out = Value();
  for (std::size_t k = 0; k < kConditions; ++k) stored()[k] = k == 17 ? Value() : argAt(args, k);
  return true;
}

bool passConditions(std::array<Value, kConditions> c) {
  Value ignored;
  return callFunction("_OBCONDSET", std::span<Value>(c.data(), c.size()), ignored);
}

void create(const std::array<Value, kConditions>& c, const Value& name, const Value& key, const Value& unique) {
  const std::string tag = name.isString() ? name.asString() : std::string();
  const std::string keyText = key.isString() ? key.asString() : std::string();
  if (isTrue(c[kTagMode])) (void)db::ordCreate(c[kBag].isString() ? c[kBag].asString() : "", tag, keyText, isTrue(unique));
  else (void)db::ordCreate(tag, "", keyText, isTrue(unique));
}

// Q7_CREATEI(cName, cKey, bKey, lUnique)
bool createIndex(std::span<Value> args, Value& out) {
  out = Value();
  std::array<Value, kConditions> c = stored();
  stored() = {};
  WorkArea* a = db::currentWorkArea();
  if (!a) return true;
  const Value& name = argAt(args, 0);
  const Value& key = argAt(args, 1);
  const Value& unique = argAt(args, 3);
  resolveParenthesised(c[kFor], c[kForBlock]);
  if (!c[kFor].isString()) {
    if (passConditions(c)) create(c, name, key, unique);
    return true;
  }
  std::uint16_t& deleted = state().settings.handleDeleted;
  deleted = isTrue(c[kObey]);
  const bool optimized = setCommandFilter(a, c[kFor].asString(), false, !isTrue(c[kObey])) > 0;
  if (optimized) {
    std::array<Value, kConditions> walk = c;
    walk[kForBlock] = blockOf(".T.");
    walk[kUseCurrent] = Value::logical(true);
    walk[kObey] = Value::logical(true);
    if (!isTrue(c[kUseCurrent])) (void)db::ordSetFocus(Value::integer(0));
    if (passConditions(walk)) create(c, name, key, unique);
    restoreCommandFilter(a);
  } else {
    if (c[kForBlock].isNil()) c[kForBlock] = blockOf(c[kFor].asString());
    if (passConditions(c)) create(c, name, key, unique);
  }
  deleted = 1;
  return true;
}

// Q7_ORDCREA(cBag, cTag, cKey, bKey, lUnique)
bool orderCreate(std::span<Value> args, Value& out) {
  const Value& bag = argAt(args, 0);
  stored()[kBag] = bag;
  if (stored()[kTagMode].isNil()) stored()[kTagMode] = Value::logical(true);
  if (bag.isNil() && !isTrue(stored()[kTagMode])) stored()[kTagMode] = Value::logical(false);
  std::vector<Value> rest{argAt(args, 1), argAt(args, 2), argAt(args, 3), argAt(args, 4)};
  return createIndex(rest, out);
}

// _Q7CONVERT(@cFor, @bFor)
bool convert(std::span<Value> args, Value& out) {
  out = Value();
  if (args.size() >= 2) resolveParenthesised(args[0], args[1]);
  return true;
}

struct Entry {
  const char* name;
  DirectFunction fn;
};

}  // namespace

void resolveParenthesised(Value& cFor, Value& bFor) {
  if (!cFor.isString() || !bFor.isBlock()) return;
  std::string t = cFor.asString();
  t.erase(t.find_last_not_of(' ') + 1);
  t.erase(0, t.find_first_not_of(' '));
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return;
  Value v;
  if (evalBlockValue(bFor, {}, v) != 0 || !v.isString()) return;
  const std::string text = v.asString();
  Value probe, block = blockOf(text);
  const bool keyable = expr::evaluateText(text, db::currentWorkArea(), probe) == 0 &&
                       (probe.isNumeric() || probe.isString() || probe.isLogical() || probe.isDate());
  if (block.isNil() || !(plainIdentifier(t.substr(1)) || keyable)) return;
  cFor = Value::string(text);
  bFor = block;
}

void registerCreateFunctions() {
  static const Entry functions[] = {{"_Q7CONDSET", condSet},    {"Q7_ORDCOND", condSet}, {"Q7_CREATEI", createIndex},
                                    {"Q7_ORDCREA", orderCreate}, {"_Q7CONVERT", convert}};
  for (const Entry& e : functions) registerDirectFunction(e.name, e.fn);
}

}  // namespace orb::optimizer

/*
 * Keeps one process-wide table from shortened upper-case names to callables, and carries a call's
 * arguments and result through HostCall. A direct function is stored inside a DirectWrapper, so
 * callers of either kind find it in the same table, while directFunction can take the bare pointer
 * out again. Every registration and removal raises the generation number, by which holders of a
 * found function learn that their pointer may be stale.
 */
#include "host/core/symbols.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "host/core/text.h"

namespace orb {
namespace {

// One registered function: the callable and what else may name it.
struct Registered {
  HostFunction fn;
  std::uint8_t uses = 0;
};

// Entries are allocated singly, so growth of the table leaves pointers from findFunction valid;
// only replacing or removing that name ends them.
std::unordered_map<std::string, std::unique_ptr<Registered>>& table() {
  static std::unordered_map<std::string, std::unique_ptr<Registered>> t;
  return t;
}

// A direct function as a HostFunction, for callers that go through a
// HostCall; the compiler recognises the wrapper and calls the function itself.
struct DirectWrapper {
  DirectFunction fn;
  void operator()(HostCall& call) const {
    // The span is built from the address of the first argument, which does not exist in a call
    // without arguments, hence the separate empty span.
    std::span<Value> args = call.count() ? std::span<Value>(&call.arg(1), static_cast<std::size_t>(call.count()))
                                         : std::span<Value>();
    Value out;
    // A function that gives up may have written part of a result; the caller gets NIL instead.
    if (!fn(args, out)) out = Value();
    call.ret(std::move(out));
  }
};

std::uint64_t gGeneration = 0;

// Keyed by function pointer, not by name, so one pure registration marks the function under all
// its names.
std::unordered_set<DirectFunction>& pureSet() {
  static std::unordered_set<DirectFunction> s;
  return s;
}

}  // namespace

std::uint16_t HostCall::typeBits(int n) const {
  if (n < 1 || n > count()) return 0;
  const Value& v = args_[n - 1];
  switch (v.type()) {
    case ItemType::kCharacter: return kArgCharacter;
    // A memo carries both bits (64 + 1 = 65), so a test for character accepts it too.
    case ItemType::kMemo: return kArgCharacter | kArgMemo;
    case ItemType::kInteger:
    case ItemType::kDouble:
    case ItemType::kCurrency: return kArgNumeric;
    case ItemType::kLogical: return kArgLogical;
    case ItemType::kDate: return kArgDate;
    case ItemType::kArray: return kArgArray;
    default: return 0;
  }
}

Value& HostCall::arg(int n) { return args_[n - 1]; }

std::string HostCall::getString(int n) const {
  if (n < 1 || n > count()) return {};
  return args_[n - 1].asString();
}

std::int32_t HostCall::getLong(int n) const {
  if (n < 1 || n > count() || !args_[n - 1].isNumeric()) return 0;
  const std::int64_t v = args_[n - 1].asInteger();
  // Values beyond 32 bits stick at the nearest limit instead of wrapping: 3000000000 gives
  // 2147483647.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

double HostCall::getDouble(int n) const {
  if (n < 1 || n > count()) return 0.0;
  return args_[n - 1].asDouble();
}

bool HostCall::getLogical(int n) const {
  if (n < 1 || n > count()) return false;
  return args_[n - 1].asLogical();
}

std::string HostCall::getDateDigits(int n) const {
  if (n < 1 || n > count() || !args_[n - 1].isDate()) return std::string(8, ' ');
  return digitsFromJulian(args_[n - 1].asDate());
}

void HostCall::retDateDigits(std::string_view digits) {
  result_ = Value::date(julianFromDigits(digits));
}

std::string symbolKey(std::string_view name) {
  std::string key = upper(name.substr(0, 10));
  return key;
}

bool registerFunction(std::string_view name, HostFunction fn, std::uint8_t uses) {
  if (name.empty() || !fn) return false;
  // Assigning over an existing key destroys the old callable, and with it any pointer findFunction
  // gave out for that name.
  table()[symbolKey(name)] = std::make_unique<Registered>(Registered{std::move(fn), uses});
  ++gGeneration;
  return true;
}

bool registerDirectFunction(std::string_view name, DirectFunction fn, bool pure, std::uint8_t uses) {
  if (!fn || !registerFunction(name, DirectWrapper{fn}, uses)) return false;
  if (pure) pureSet().insert(fn);
  return true;
}

DirectFunction directFunction(const HostFunction* fn) {
  if (!fn) return nullptr;
  // target() matches the exact stored type, so a function registered any other way gives nullptr
  // here.
  const DirectWrapper* w = fn->target<DirectWrapper>();
  return w ? w->fn : nullptr;
}

bool isPureFunction(DirectFunction fn) { return pureSet().count(fn) != 0; }

const HostFunction* findFunction(std::string_view name) {
  auto it = table().find(symbolKey(name));
  return it == table().end() ? nullptr : &it->second->fn;
}

std::uint8_t functionUses(std::string_view name) {
  auto it = table().find(symbolKey(name));
  return it == table().end() ? 0 : it->second->uses;
}

std::vector<std::string> functionNames() {
  std::vector<std::string> names;
  names.reserve(table().size());
  for (const auto& [key, fn] : table()) names.push_back(key);
  std::sort(names.begin(), names.end());
  return names;
}

void unregisterFunction(std::string_view name) {
  table().erase(symbolKey(name));
  ++gGeneration;
}

std::uint64_t symbolTableGeneration() { return gGeneration; }

bool callFunction(std::string_view name, std::span<Value> args, Value& result) {
  const HostFunction* fn = findFunction(name);
  if (!fn) return false;
  // The call works on the caller's own values, so changes to arguments show in args; result is
  // touched only when the name was found.
  HostCall call(args);
  (*fn)(call);
  result = std::move(call.result());
  return true;
}

}  // namespace orb

// The host's symbol table of callable functions.
//
// Names are found case-insensitively by their first 10 characters, as the
// host truncates names ("OB_KEYCOUNT" and "OB_KEYCOUN" are one symbol). The
// driver's host-callable functions, the expression library and trigger
// functions all live here.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/value.h"

namespace orb {

// Argument type bits.
inline constexpr std::uint16_t kArgCharacter = 1;
inline constexpr std::uint16_t kArgNumeric = 2;
inline constexpr std::uint16_t kArgLogical = 4;
inline constexpr std::uint16_t kArgDate = 8;
inline constexpr std::uint16_t kArgMemo = 64;
inline constexpr std::uint16_t kArgArray = 512;

// One call of a host-callable function: its arguments (1-based accessors as
// the host numbers them) and its result. Arguments passed by reference are
// written back by the caller after the call, so a function may change them.
class HostCall {
 public:
  explicit HostCall(std::span<Value> args) : args_(args) {}

  int count() const { return static_cast<int>(args_.size()); }
  // Type bits of argument n (0 when absent or NIL).
  std::uint16_t typeBits(int n) const;
  bool present(int n) const { return n >= 1 && n <= count() && !args_[n - 1].isNil(); }

  Value& arg(int n);  // REQUIRES: 1 <= n <= count()
  std::string getString(int n) const;        // "" unless character/memo
  std::int32_t getLong(int n) const;         // 0 unless numeric
  double getDouble(int n) const;             // 0 unless numeric
  bool getLogical(int n) const;              // false unless logical
  std::string getDateDigits(int n) const;    // "YYYYMMDD", blanks for empty/non-date

  void retLogical(bool v) { result_ = Value::logical(v); }
  void retLong(std::int64_t v) { result_ = Value::integer(v); }
  void retDouble(double v, std::uint16_t width = 10, std::uint16_t dec = 2) {
    result_ = Value::number(v, width, dec);
  }
  void retString(std::string s) { result_ = Value::string(std::move(s)); }
  void retDateDigits(std::string_view digits);
  void retNil() { result_ = Value(); }
  void ret(Value v) { result_ = std::move(v); }

  Value& result() { return result_; }

 private:
  std::span<Value> args_;
  Value result_;
};

using HostFunction = std::function<void(HostCall&)>;

// A function the expression compiler calls directly, as it calls the
// standard library: it reads `args` (and may change them: arguments passed
// by reference, @var, are written back to their variables afterwards) and
// writes its result into `out`, which may hold the previous call's value
// whose capacity it can reuse. False abandons the evaluation; the function
// must then have raised its error already.
using DirectFunction = bool (*)(std::span<Value> args, Value& out);

// What a function may be named by besides the program's own code: the
// flags a function is registered with (none by default).
//   kUseStored   an expression read from a file (an index key or condition,
//                a dictionary entry) may call it: it has no side effect
//                outside the expression (no file, directory, environment,
//                process, screen, lock, password, record-pointer or
//                table-changing effect) and writes no argument back
//   kUseTrigger  a file (a dictionary's TRIGGER key) may name it as a
//                table's trigger function
inline constexpr std::uint8_t kUseStored = 1;
inline constexpr std::uint8_t kUseTrigger = 2;

// Registers (or replaces) a function. Returns false for an empty name.
bool registerFunction(std::string_view name, HostFunction fn, std::uint8_t uses = 0);
// Registers (or replaces) a direct function. A pure one (no side effects,
// independent of settings and tables) is folded at compile time when its
// arguments are constants.
bool registerDirectFunction(std::string_view name, DirectFunction fn, bool pure = false, std::uint8_t uses = 0);
// The use flags of the function of that name (0 when absent).
std::uint8_t functionUses(std::string_view name);
// The symbol-table keys of every registered function, sorted.
std::vector<std::string> functionNames();
// The direct function behind a registered function, or nullptr.
DirectFunction directFunction(const HostFunction* fn);
bool isPureFunction(DirectFunction fn);
// The function of that name, or nullptr when absent.
const HostFunction* findFunction(std::string_view name);
// Removes a function (tests, triggers being withdrawn).
void unregisterFunction(std::string_view name);
// Changes whenever a function is registered, replaced or removed: a caller
// that keeps a found function may use it while the number stays the same.
std::uint64_t symbolTableGeneration();

// Calls a function by name; false when it does not exist.
bool callFunction(std::string_view name, std::span<Value> args, Value& result);

// The symbol-table key of a name: upper case, first 10 characters.
std::string symbolKey(std::string_view name);

}  // namespace orb

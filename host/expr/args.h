// Argument access for library functions: absent arguments read as NIL.
#pragma once

#include <span>

#include "host/core/value.h"

namespace orb::expr::detail {

inline const Value& argAt(std::span<Value> args, std::size_t k) {
  static const Value kNil;
  return k < args.size() ? args[k] : kNil;
}

// A numeric argument as a count, clamped to [lo, hi]; `dflt` when absent.
inline std::int64_t countArg(std::span<Value> args, std::size_t k, std::int64_t dflt, std::int64_t lo,
                             std::int64_t hi) {
  const Value& v = argAt(args, k);
  std::int64_t n = v.isNumeric() ? v.asInteger() : dflt;
  return n < lo ? lo : n > hi ? hi : n;
}

}  // namespace orb::expr::detail

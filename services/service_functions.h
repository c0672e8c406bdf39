// Internals shared by the services' host-callable functions: the
// registration entries of each family and argument access.
#pragma once

#include <span>

#include "host/core/symbols.h"
#include "host/core/value.h"

namespace orb::services {

struct FunctionEntry {
  const char* name;
  DirectFunction fn;
  std::uint8_t uses = 0;  // kUseTrigger for the driver's own trigger function
};

std::span<const FunctionEntry> triggerFunctions();     // OB_SETTRIG, OB_DEFTRIG, OB_TRIGRPL
std::span<const FunctionEntry> dictionaryFunctions();  // _OBINILOAD ... OB_INIVALU
std::span<const FunctionEntry> rollbackFunctions();    // OB_ROLLBAC

// Makes the DBF layer's events reach the areas' trigger functions.
void installDispatcher();

// Argument k (0-based); NIL when absent.
inline const Value& argAt(std::span<Value> args, std::size_t k) {
  static const Value kNil;
  return k < args.size() ? args[k] : kNil;
}

}  // namespace orb::services

// Key positions and the driver's state: OB_KEYNO, OB_KEYCOUN, OB_FINDREC,
// OB_INDEXNA, OB_TAGS, OB_ERROR, the index builder's progress (OB_ISREIND,
// OB_KEYSINC, OB_STEP, OB_I_INDEX, OB_I_TAGNA) and OB_SKIP0RE.
#include "driver/errors.h"
#include "host/api.h"
#include "index/orbobx.h"
#include "index/orbobx_functions.h"
#include "index/orbobx_pending.h"
#include "index/orbobx_state.h"

namespace orb::orbobx {
namespace {

// The last error as a signed 16-bit number (the build stop leaves -999).
bool obError(std::span<Value>, Value& out) {
  out = Value::integer(static_cast<std::int16_t>(driver::lastError()));
  return true;
}

bool obIsReind(std::span<Value>, Value& out) {
  out = Value::logical(buildProgress().reindexing);
  return true;
}

bool obKeysInc(std::span<Value>, Value& out) {
  out = Value::integer(buildProgress().keys);
  return true;
}

bool obStep(std::span<Value>, Value& out) {
  out = Value::integer(buildProgress().step);
  return true;
}

bool obIIndex(std::span<Value>, Value& out) {
  out = Value::string(buildProgress().indexName);
  return true;
}

bool obITagName(std::span<Value>, Value& out) {
  out = Value::string(buildProgress().tagName);
  return true;
}

// OB_SKIP0RE([on]): the setting before the call; a logical sets it.
bool obSkip0Re(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  out = Value::logical(skipZeroResync());
  if (argAt(args, 0).isLogical()) skipZeroResync() = argAt(args, 0).asLogical();
  return true;
}

constexpr FunctionEntry kEntries[] = {
    {"OB_ERROR", obError, false},     {"OB_ISREIND", obIsReind, false}, {"OB_KEYSINC", obKeysInc, false},
    {"OB_STEP", obStep, false},       {"OB_I_INDEX", obIIndex, false},  {"OB_I_TAGNA", obITagName, false},
    {"OB_SKIP0RE", obSkip0Re, false},
};

}  // namespace

std::span<const FunctionEntry> positionFunctions() { return kEntries; }

}  // namespace orb::orbobx

// Trigger functions: the dispatcher the DBF layer calls at every table
// event, and OB_SETTRIG, OB_DEFTRIG and OB_TRIGRPL.
//
// The dispatcher looks the area's trigger function up by name at each
// event and calls it with (event, area number, field number, value). While
// it runs, OB_TRIGRPL fills the replacement slot, whose value then takes
// the place of the value argument. The slot belongs to one call: a trigger
// that causes events of other tables (opening one, say) gets a fresh slot
// for each nested call and finds its own again afterwards.
//
// An area's events are not fired again while its own trigger runs: a
// trigger that moves the record at the update event, or writes a field at
// the put event, would otherwise call itself without end. Those nested
// operations go ahead as if the area had no trigger.
//
// A trigger may close its own table. The host then keeps the area object
// alive but out of its table (areas::retire), and the dispatcher answers
// kAnswerAreaClosed so that the operation stops with a failure.
#include <memory>
#include <vector>

#include "driver/driver_state.h"
#include "driver/trigger_dispatch.h"
#include "host/rdd/areas.h"
#include "host/core/symbols.h"
#include "host/rdd/workarea.h"
#include "host/expr/expr.h"
#include "services/service_functions.h"
#include "services/services.h"

namespace orb::services {
namespace {

// The replacement slot of the trigger call running (null outside one).
struct Replacement {
  Value value;
  bool set = false;
};
Replacement* gReplacement = nullptr;
std::size_t gDepth = 0;  // trigger calls running

// The trigger function last found, kept while the symbol table is unchanged
// (most programs use one trigger function for every event).
struct FoundTrigger {
  std::uint64_t generation = ~0ull;
  std::string name;
  const HostFunction* fn = nullptr;
  DirectFunction direct = nullptr;
};
FoundTrigger gFound;

const FoundTrigger& find(const std::string& name) {
  const std::uint64_t generation = symbolTableGeneration();
  if (gFound.generation != generation || gFound.name != name) {
    gFound.generation = generation;
    gFound.name = name;
    gFound.fn = findFunction(name);
    gFound.direct = directFunction(gFound.fn);
  }
  return gFound;
}

// The argument, result and replacement items of one call, kept per nesting
// level, so that an event reuses their storage instead of allocating its own.
struct CallItems {
  Value args[4];
  Value answer;
  Replacement replacement;
  const Value nil{};  // copied over the value argument of events without one
};
std::vector<std::unique_ptr<CallItems>> gLevels;

CallItems& callItems(std::size_t depth) {
  while (gLevels.size() <= depth) gLevels.push_back(std::make_unique<CallItems>());
  return *gLevels[depth];
}

int dispatch(WorkArea* a, int event, std::uint16_t areaNumber, std::uint16_t field, Value* item) {
  if (a->triggerFunction.empty() || a->eventDepth != 0) return 1;
  // Copied: the trigger may register functions, which refills the cache.
  const FoundTrigger& found = find(a->triggerFunction);
  const HostFunction* fn = found.fn;
  const DirectFunction direct = found.direct;
  if (!fn) return 1;
  CallItems& c = gDepth < gLevels.size() ? *gLevels[gDepth] : callItems(gDepth);
  // Set in place each time: the trigger may have changed its arguments.
  c.args[0].setInteger(event);
  c.args[1].setInteger(areaNumber);
  c.args[2].setInteger(field);
  if (item) c.args[3] = *item;
  else if (!c.args[3].isNil()) c.args[3] = c.nil;
  Replacement* outer = gReplacement;
  c.replacement.set = false;
  gReplacement = &c.replacement;
  ++gDepth;
  areas::enterEvent(a);
  const expr::ProgramCode program;  // the trigger is the program's, whatever it interrupts
  if (direct) {
    if (!direct(std::span<Value>(c.args), c.answer)) c.answer = Value();
  } else {
    HostCall call(c.args);
    (*fn)(call);
    c.answer = std::move(call.result());
  }
  areas::leaveEvent(a);
  --gDepth;
  gReplacement = outer;
  if (a->closedInEvent) return driver::kAnswerAreaClosed;
  if (c.replacement.set) {
    c.replacement.set = false;
    if (item) *item = std::move(c.replacement.value);
  }
  // Most triggers answer a logical.
  const bool ahead = c.answer.isLogical() ? c.answer.asLogical() : goesAhead(c.answer);
  return ahead ? 1 : 0;
}

std::string activeName(const WorkArea* a) { return a && a->triggersActive ? a->triggerFunction : std::string(); }

void removeTrigger(WorkArea* a) {
  a->triggersActive = 0;
  a->triggerFunction.clear();
}

// OB_SETTRIG([action], [name]) -> the name of the current area's trigger
// function as it was before the action when triggers were active, else "".
bool obSetTrig(std::span<Value> args, Value& out) {
  WorkArea* a = areas::current();
  out = Value::string(activeName(a));
  const Value& action = argAt(args, 0);
  if (!action.isNumeric()) return true;
  const Value& nameArg = argAt(args, 1);
  const std::string name = nameArg.isString() ? nameArg.asString() : std::string();
  switch (action.asInteger()) {
    case 1:
      if (a && !a->triggerFunction.empty()) a->triggersActive = 1;
      break;
    case 2:
      if (a) a->triggersActive = 0;
      break;
    case 3:
      if (a) removeTrigger(a);
      break;
    case 4:
      if (!a) break;
      if (!name.empty() && findFunction(name)) {
        a->triggerFunction = name;
        a->triggersActive = 1;
      } else {
        removeTrigger(a);
      }
      break;
    case 5:
      driver::pendingTriggerFunction() = name;
      break;
    default:
      break;
  }
  return true;
}

// OB_DEFTRIG(event, area, field, value): the trigger every table gets when
// no other is pending. At the pre-open event it removes itself from the
// table being opened (the current area then), so such a table fires no
// further events and reads its fields by the fast path.
bool obDefTrig(std::span<Value> args, Value& out) {
  const Value& event = argAt(args, 0);
  if (event.isNumeric() && event.asInteger() == driver::kEventPreUse)
    if (WorkArea* a = areas::current()) removeTrigger(a);
  out = Value::logical(true);
  return true;
}

// OB_TRIGRPL(value): the value that replaces the trigger's value argument
// when it returns. Outside a trigger call it does nothing.
bool obTrigRpl(std::span<Value> args, Value& out) {
  if (gReplacement) {
    gReplacement->value = argAt(args, 0);
    gReplacement->set = true;
  }
  out = Value();
  return true;
}

constexpr FunctionEntry kTriggerFunctions[] = {
    {"OB_SETTRIG", obSetTrig},
    {"OB_DEFTRIG", obDefTrig, kUseTrigger},
    {"OB_TRIGRPL", obTrigRpl},
};

}  // namespace

bool goesAhead(const Value& answer) {
  if (answer.isLogical()) return answer.asLogical();
  // The host judges the first 16-bit word of the value.
  if (answer.isInteger()) return (static_cast<std::uint64_t>(answer.asInteger()) & 0xFFFF) == 1;
  if (answer.isNumeric()) return answer.asDouble() == 1.0;
  return false;
}

std::span<const FunctionEntry> triggerFunctions() { return kTriggerFunctions; }

void installDispatcher() { (void)driver::setTriggerDispatcher(dispatch); }

}  // namespace orb::services

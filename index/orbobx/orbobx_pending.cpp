// _OBCONDSET and the orderCondition slot: both store the pending conditions
// of the next index creation.
#include "driver/errors.h"
#include "host/rdd/area_types.h"
#include "host/expr/expr.h"
#include "host/core/text.h"
#include "index/orbobx/orbobx_functions.h"
#include "index/orbobx/orbobx_pending.h"

namespace orb::orbobx {

PendingConditions& pendingConditions() {
  static PendingConditions p;
  return p;
}

void clearPendingConditions() { pendingConditions() = PendingConditions(); }

BuildProgress& buildProgress() {
  static BuildProgress p;
  return p;
}

bool& skipZeroResync() {
  static bool on = false;
  return on;
}

namespace {

std::uint32_t count(const Value& v) {
  if (!v.isNumeric()) return 0;
  const double d = v.asDouble();
  return d <= 0 ? 0 : d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
}

// _OBCONDSET(for, forBlock, l3, while, eval, every, start, next, record,
//            rest, l11, tagMode, file, useCurrent, custom, l16, additive,
//            l18, obeyOrder): always .T.; an argument of another type than
// its position takes is ignored.
bool obCondSet(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  clearPendingConditions();
  PendingConditions& p = pendingConditions();
  auto str = [&](std::size_t k) { return argAt(args, k).isString(); };
  auto blk = [&](std::size_t k) { return argAt(args, k).isBlock(); };
  auto num = [&](std::size_t k) { return argAt(args, k).isNumeric(); };
  auto lg = [&](std::size_t k) { return argAt(args, k).isLogical() && argAt(args, k).asLogical(); };
  if (str(0)) { p.forText = argAt(args, 0).asString(); p.restricted = true; }
  if (blk(1)) { p.forBlock = argAt(args, 1); p.restricted = true; }
  p.option3 = lg(2);
  if (blk(3)) { p.whileBlock = argAt(args, 3); p.restricted = true; }
  if (blk(4)) { p.evalBlock = argAt(args, 4); p.restricted = true; }
  if (num(5)) p.every = count(argAt(args, 5));
  if (num(6)) p.startRecord = count(argAt(args, 6));
  if (num(7) && (p.nextCount = count(argAt(args, 7))) > 0) p.restricted = true;
  if (num(8) && (p.record = count(argAt(args, 8))) > 0) p.restricted = true;
  if (lg(9)) { p.rest = true; p.restricted = true; }
  p.option11 = lg(10);
  p.tagMode = lg(11);
  if (str(12)) p.fileName = upper(argAt(args, 12).asString());
  p.useCurrent = lg(13);
  p.custom = lg(14) ? kCustomOn : 0;
  p.option16 = lg(15);
  p.additive = lg(16);
  p.option18 = lg(17);
  if (lg(18)) { p.obeyOrder = true; p.restricted = true; }
  out = Value::logical(true);
  return true;
}

}  // namespace

// The host's ordCondSet lands here: the same pending conditions.
ErrCode orderCondition(WorkArea* a, OrderCondInfo* info) {
  clearPendingConditions();
  if (!info || !info->active) return 0;
  PendingConditions& p = pendingConditions();
  p.forText = info->forText;
  p.forBlock = info->forBlock;
  p.whileText = info->whileText;
  p.whileBlock = info->whileBlock;
  // A WHILE given as text alone is compiled here (a FOR text is compiled by
  // the creation, which keeps it in the tag).
  if (p.whileBlock.isNil() && !p.whileText.empty() && expr::compile(p.whileText, a, p.whileBlock) != 0) {
    clearPendingConditions();
    return kFailure;
  }
  p.evalBlock = info->evalBlock;
  p.every = info->step;
  p.startRecord = info->startRecord;
  p.nextCount = info->nextCount;
  p.record = info->record;
  p.rest = info->rest;
  p.additive = info->additive;
  p.useCurrent = info->useCurrent;
  p.custom = info->custom ? kCustomOn : 0;
  p.restricted = !p.forText.empty() || !p.forBlock.isNil() || !p.evalBlock.isNil() || p.recordScope();
  return 0;
}

std::span<const FunctionEntry> conditionFunctions() {
  static constexpr FunctionEntry kEntries[] = {{"_OBCONDSET", obCondSet, false}};
  return kEntries;
}

}  // namespace orb::orbobx

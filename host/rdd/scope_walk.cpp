// Walking the records of a scope for the host's record commands and the
// default evaluate and transfer methods (see scope_walk.h).
#include "host/rdd/scope_walk.h"

#include "host/rdd/workarea.h"

namespace orb {

bool blockIsTrue(const Value& block) {
  if (block.isNil()) return true;
  Value out;
  // A non-zero status only rejects the current record. The walk carries on, and the caller never
  // sees that the evaluation failed.
  if (evalBlockValue(block, {}, out) != 0) return false;
  return out.isLogical() ? out.asLogical() : true;
}

namespace {
CommandFilterHooks& commandFilterHooks() {
  static CommandFilterHooks h;
  return h;
}
}  // namespace

void setCommandFilterHooks(const CommandFilterHooks& hooks) { commandFilterHooks() = hooks; }

ErrCode walkScope(WorkArea* a, const ScopeInfo& scope, const std::function<ErrCode()>& visit) {
  const CommandFilterHooks& hooks = commandFilterHooks();
  // The nested walk gets a scope with no FOR block, so this test fails there and begin() is not
  // called twice. end() runs even when that walk returned an error.
  if (hooks.begin && scope.all() && !scope.forBlock.isNil() && !scope.forText.empty() && hooks.begin(a, scope)) {
    ScopeInfo all;
    ErrCode rc = walkScope(a, all, visit);
    if (hooks.end) hooks.end(a);
    return rc;
  }
  ErrCode rc = 0;
  if (scope.record) {
    if ((rc = a->methods->goTo(a, *scope.record)) != 0) return rc;
    // A record number that lands at end of file visits nothing and still returns 0.
    if (a->isEof) return 0;
    if (!scope.whileBlock.isNil() && !blockIsTrue(scope.whileBlock)) return 0;
    if (blockIsTrue(scope.forBlock)) rc = visit();
    return rc;
  }
  if (!scope.next && !scope.rest) {
    if ((rc = a->methods->goTop(a)) != 0) return rc;
  }
  std::uint64_t done = 0;
  for (;;) {
    std::uint16_t eof = 0;
    a->methods->eof(a, &eof);
    if (eof) break;
    // The count covers records passed, not records accepted: NEXT 10 with three FOR matches calls
    // visit() three times. Testing it before WHILE keeps that block from being evaluated on an
    // eleventh record.
    if (scope.next && done >= *scope.next) break;
    if (!scope.whileBlock.isNil() && !blockIsTrue(scope.whileBlock)) break;
    if (blockIsTrue(scope.forBlock)) {
      if ((rc = visit()) != 0) return rc;
    }
    ++done;
    if ((rc = a->methods->skip(a, 1)) != 0) return rc;
  }
  return 0;
}

}  // namespace orb

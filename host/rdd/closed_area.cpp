/*
 * Builds one shared method table, on first use, whose stubs ignore their arguments and return a
 * fixed status.
 */
#include "host/rdd/closed_area.h"

namespace orb {
namespace {

template <class Method>
struct Fails;

// Args is deduced from the slot's Method_ type, so each stub has exactly the signature its field
// needs.
template <class... Args>
struct Fails<ErrCode (*)(WorkArea*, Args...)> {
  static ErrCode call(WorkArea*, Args...) { return kFailure; }
  static ErrCode nothing(WorkArea*, Args...) { return kSuccess; }
};

MethodTable build() {
  MethodTable t;
#define ORB_CLOSED_METHOD(slot, name, ...) t.name = &Fails<Method_##name>::call;
  // Fills every slot first; the assignments below then replace three of them.
  ORB_METHOD_SLOTS(ORB_CLOSED_METHOD)
#undef ORB_CLOSED_METHOD
  t.close = &Fails<Method_close>::nothing;
  t.release = &Fails<Method_release>::nothing;
  // 0: the error handler's "give up", so no caller retries on this area.
  t.raiseError = &Fails<Method_raiseError>::nothing;
  return t;
}

}  // namespace

const MethodTable& closedAreaTable() {
  static const MethodTable table = build();
  return table;
}

}  // namespace orb

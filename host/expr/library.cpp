// Registration of the standard library in the symbol table as direct
// functions, which the compiler calls straight into the evaluator's slot
// instead of going through a HostCall (as it calls every direct function a
// driver library registers).
#include <mutex>

#include "host/expr/engine.h"

namespace orb::expr::detail {

LibFn libraryFunction(const HostFunction* fn) { return directFunction(fn); }

bool isPureLibrary(LibFn fn) { return isPureFunction(fn); }

}  // namespace orb::expr::detail

namespace orb::expr {

void registerStandardLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace detail;
    for (auto family : {stringLibrary(), numberLibrary(), dateLibrary(), dataLibrary(), transformLibrary(),
                        memoTextLibrary()})
      for (const LibEntry& e : family) registerDirectFunction(e.name, e.fn, e.pure, e.stored ? kUseStored : 0);
  });
}

}  // namespace orb::expr

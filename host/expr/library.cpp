// Registration of the standard library in the symbol table. Each library
// function is registered wrapped in a LibWrapper, which the compiler
// recognises and calls directly (writing into the evaluator's slot) instead
// of going through a HostCall.
#include <mutex>
#include <unordered_set>

#include "host/expr/engine.h"

namespace orb::expr::detail {
namespace {

struct LibWrapper {
  LibFn fn;
  void operator()(HostCall& call) const {
    std::span<Value> args = call.count() ? std::span<Value>(&call.arg(1), static_cast<std::size_t>(call.count()))
                                         : std::span<Value>();
    Value out;
    if (!fn(args, out)) out = Value();
    call.ret(std::move(out));
  }
};

std::unordered_set<LibFn>& pureSet() {
  static std::unordered_set<LibFn> s;
  return s;
}

}  // namespace

LibFn libraryFunction(const HostFunction* fn) {
  if (!fn) return nullptr;
  const LibWrapper* w = fn->target<LibWrapper>();
  return w ? w->fn : nullptr;
}

bool isPureLibrary(LibFn fn) { return pureSet().count(fn) != 0; }

}  // namespace orb::expr::detail

namespace orb::expr {

void registerStandardLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace detail;
    for (auto family : {stringLibrary(), numberLibrary(), dateLibrary(), dataLibrary(), transformLibrary(), memoTextLibrary()}) {
      for (const LibEntry& e : family) {
        registerFunction(e.name, LibWrapper{e.fn});
        if (e.pure) pureSet().insert(e.fn);
      }
    }
  });
}

}  // namespace orb::expr

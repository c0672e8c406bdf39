/*
 * Keeps one process-wide hook, empty until setHook swaps one in, and passes each report straight
 * to it.
 */
#include "host/core/progress.h"

#include <utility>

namespace orb::progress {
namespace {
Hook& hook() {
  static Hook h;
  return h;
}
}  // namespace

Hook setHook(Hook h) { return std::exchange(hook(), std::move(h)); }

void report(std::string_view stage, std::uint64_t done, std::uint64_t total) {
  if (const Hook& h = hook()) h(stage, done, total);
}

}  // namespace orb::progress

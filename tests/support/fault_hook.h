// A file-door fault hook for tests: fails the n-th call made at one point
// (write, commit or rename) with "no space left", once.
#pragma once

#include <cerrno>

#include "host/io/file_io.h"

namespace orb::test {

struct NthFault {
  static inline fileio::FaultPoint point = fileio::FaultPoint::kWrite;
  static inline int failAt = 0;
  static inline int seen = 0;
  static int hook(fileio::FaultPoint p, fileio::Handle) {
    if (p != point) return 0;
    return ++seen == failAt ? ENOSPC : 0;
  }
  // Arms the hook for the n-th call at `at`.
  static void arm(fileio::FaultPoint at, int n) {
    point = at;
    failAt = n;
    seen = 0;
    fileio::setFaultHook(&hook);
  }
  // Whether the armed call came.
  static bool fired() { return seen >= failAt; }
};

}  // namespace orb::test

// One run of the optimizer over an arbitrary condition text, shared by the
// condition fuzz target and the test that runs its corpus: a level query and
// a build against a small customer table with the demonstration's orders.
// Whatever the text, both return; no scan stays open and no bitmap is left.
#pragma once

#include <string_view>

namespace orb::test {

// False when an invariant broke (a scan left open, a bitmap left behind, a
// level outside 3/1/5).
bool runCondition(std::string_view text);

}  // namespace orb::test

// The spilling build, each measured in a process of its own so that its peak
// resident set is its own: INDEX ON LAST+FIRST through the driver under a
// 64 MB host memory block, and the engine's sorted build of the same keys
// with a given sort budget (which reports the sort's run count).
#pragma once

#include <string>

namespace bench {

// In the child: argv = {self, "--spill", dir, "driver" | "engine", budgetMB}.
int spillChild(int argc, char** argv);

// In the parent: runs the children on dir/TEST.DBF (no TEST.OBX yet) and
// prints their lines.
void reportSpill(const std::string& dir);

}  // namespace bench

// The host's idle service: what a loop that waits for another process (a
// blocking lock retrying without limit) calls between its attempts, so that
// the host runs its idle work and the processor is given up meanwhile.
#pragma once

namespace orb::idle {

// The host's idle work, run once per wait; none by default.
using Task = void (*)();
// Installs the idle work; returns the one it replaces.
Task setTask(Task task);

// One pause between attempts `attempt` (0-based) and the next: the idle
// work, then a yield for the first attempts and growing sleeps after them.
void wait(unsigned attempt);

}  // namespace orb::idle

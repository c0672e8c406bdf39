// The one start-up call of a program that uses the engine: runs the
// start-up entry of every library linked into the program (host/core/
// startup.h: OBDBF, and ORBOBX with its OB_ functions when the index library
// is linked) and registers the host's database functions of the expression
// library (RLOCK(), DBSEEK(), ...), and names the default driver when the
// program has not (ORBOBX when linked, else OBDBF). Call it once before the
// first table is opened; later calls do nothing.
#pragma once

namespace orb {

// True when every linked library started (its drivers registered).
bool startup();

}  // namespace orb

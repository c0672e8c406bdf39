// The one start-up call of a program that uses the engine: registers every
// driver linked into the program (OBDBF, and ORBOBX when the index library
// is linked) and the host's database functions of the expression library
// (RLOCK(), DBSEEK(), ...). Call it once before the first table is opened;
// later calls do nothing.
#pragma once

namespace orb {

// True when every linked driver is registered.
bool startup();

}  // namespace orb

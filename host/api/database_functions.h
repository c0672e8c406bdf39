// The host's database functions of the expression library: the work-area
// commands as xBase programs call them (RLOCK(), DBSEEK(), DBSKIP(), ...),
// each on the current area.
//
// On a bad argument or with no table in use they return their neutral value
// (.F., 0, "" or NIL) and change nothing; a failing operation raises its
// error through the host's error handler as the command would, and the
// function returns its neutral value.
#pragma once

namespace orb::db {

// Registers the functions in the symbol table (done by orb::startup()).
void registerDatabaseFunctions();

// NETERR(): set when the last DBAPPEND() could not append (a lock held
// elsewhere); NETERR(lNew) sets it.
bool netErr();

}  // namespace orb::db

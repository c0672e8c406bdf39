// The password of an enciphered table, given to orbtool as
//   --password-env NAME    the value of environment variable NAME
//   --password-file FILE   the first line of FILE
// (or --password-env=NAME, --password-file=FILE) on any command, before or
// after its own arguments but before a "--". A password is never
// taken from the command line itself, and never printed, logged or put into
// an error message. Only the table key derived from it is kept: the text is
// wiped as soon as the key is made, and the key when the program ends.
#pragma once

#include <string>
#include <vector>

namespace orb::tool {

// Takes the password options out of `args` and derives the key. Returns 0,
// or the exit code after printing the problem (kExitUsage for a missing
// operand, kExitRuntime for a variable that is not set, a password too long
// or a file that cannot be read).
int takePasswordOptions(std::vector<std::string>& args);

// Whether a password was given.
bool havePassword();

// Makes the password pending for the next table opened (nothing without
// one). Every table command calls it just before its open.
void applyPassword();

}  // namespace orb::tool

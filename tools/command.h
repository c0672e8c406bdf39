// orbtool subcommands register themselves here: each lives in its own
// cmd_<name>.cpp with a static CommandRegistration.
//
// Conventions: results on stdout; a bad argument prints the command's usage
// on stderr and returns 2; a failure prints one line on stderr and returns 3;
// a table, tag, field or key that does not exist, or a check that finds
// damage, returns 1. A command whose any step failed (closing included)
// never returns 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orb::tool {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotFound = 1;  // also: a check found damage
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRuntime = 3;

struct Command {
  std::string name;
  std::string synopsis;  // one usage line, without "orbtool "
  std::string summary;   // one-line description
  std::function<int(const std::vector<std::string>& args)> run;  // args after the name
};

class CommandRegistration {
 public:
  explicit CommandRegistration(Command command);
  // Registers `command` (whose run may be empty) with `run` as its body.
  CommandRegistration(const Command& command, std::function<int(const std::vector<std::string>&)> run);
};

const std::vector<Command>& commands();

// Prints "usage: orbtool <synopsis>" to stderr and returns 2.
int usageError(const Command& command, const std::string& message = "");
// Prints "orbtool: <message>" to stderr and returns kExitRuntime.
int failure(const std::string& message);
// Prints "orbtool: <message>" to stderr and returns kExitNotFound.
int notFound(const std::string& message);

}  // namespace orb::tool

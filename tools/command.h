// orbtool subcommands register themselves here: each lives in its own
// cmd_<name>.cpp with a static CommandRegistration.
//
// Conventions: results on stdout; a bad argument prints the command's usage
// on stderr and returns 2; a failure prints one line on stderr and returns 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orb::tool {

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
// Prints "orbtool: <message>" to stderr and returns 1.
int failure(const std::string& message);

}  // namespace orb::tool

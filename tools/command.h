// orbtool subcommands register themselves here: each lives in its own
// cmd_<name>.cpp with a static CommandRegistration.
//
// Conventions: data on stdout, everything else (messages, warnings, "not
// found") on stderr; a bad argument prints the command's usage on stderr and
// returns 2; a failure prints one line on stderr and returns 3; a table,
// tag, field or key that does not exist, or a check that finds damage,
// returns 1. A command whose any step failed (closing included) never
// returns 0.
//
// A command that declares its options gets its arguments parsed by the
// shared parser (tools/args.h): "--opt value" and "--opt=value", "--" ends
// the options, an unknown, repeated or conflicting option is a usage error,
// and -h/--help shows the command's help page. A command without declared
// options receives its arguments as given (after "--opt=value" is split).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/args.h"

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
  // The parsed form, for commands that declare their options.
  std::vector<Option> options{};
  std::vector<std::pair<std::string, std::string>> conflicts{};  // options refused together
  std::size_t minPositional = 0;
  std::size_t maxPositional = static_cast<std::size_t>(-1);
  std::string details{};  // the help page's text after the options
  std::string example{};  // one or more example lines, without "orbtool "
  std::function<int(const Args& args)> runParsed{};
};

class CommandRegistration {
 public:
  explicit CommandRegistration(Command command);
  // Registers `command` (whose run may be empty) with `run` as its body.
  CommandRegistration(const Command& command, std::function<int(const std::vector<std::string>&)> run);
};

const std::vector<Command>& commands();
// The command of that name, or nullptr.
const Command* findCommand(const std::string& name);
// The help page of a command (usage, options, details, example).
std::string helpPage(const Command& command);
// The options a command's help lists: its own and the password options.
std::vector<Option> helpOptions(const Command& command);
// The list of commands (orbtool --help) and the guide to expressions.
std::string mainHelpText();
const char* expressionGuide();
// orbtool(1), made from those texts (orbtool --man), and the bash
// completion of commands and options (orbtool --completion bash):
// tools/docs.cpp.
std::string manPage();
std::string bashCompletion();

// The command being run ("" before one is chosen); every message of the
// run starts "orbtool CMD: ".
void setCurrentCommand(const std::string& name);
// Prints "orbtool CMD: <message>" on stderr.
void say(const std::string& message);

// Prints "usage: orbtool <synopsis>" to stderr and returns 2.
int usageError(const Command& command, const std::string& message = "");
// Prints "orbtool CMD: <message>" to stderr and returns kExitRuntime.
int failure(const std::string& message);
// Prints "orbtool CMD: <message>" to stderr and returns kExitNotFound.
int notFound(const std::string& message);

// A count with its thousands grouped: "1,204".
std::string grouped(std::uint64_t n);
// " (K of N records <done> before the failure)", what a failed bulk command
// kept.
std::string keptBeforeFailure(std::uint64_t kept, std::uint64_t of, const std::string& done);

}  // namespace orb::tool

// The shared command-line parser of orbtool's commands.
//
// Options are long ("--tag NAME" or "--tag=NAME"; flags take no value);
// everything else is a positional argument, and so is everything after
// "--". An argument that starts with "-" followed by a digit, "." or "("
// is positional too (a negative number, an expression). -h and --help are
// taken before parsing and show the command's help page.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orb::tool {

struct Option {
  std::string name;         // "--tag"
  std::string value;        // its placeholder ("NAME"); empty for a flag
  std::string help;         // one line
  bool repeatable = false;  // may be given more than once (values kept in order)
};

class Args {
 public:
  const std::vector<std::string>& positional() const { return positional_; }
  bool has(std::string_view option) const;
  // The option's value (the last one given), or `otherwise`.
  std::string get(std::string_view option, std::string_view otherwise = "") const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> all(std::string_view option) const;

  void addPositional(std::string a) { positional_.push_back(std::move(a)); }
  void addOption(std::string option, std::string value) { options_.emplace_back(std::move(option), std::move(value)); }

 private:
  std::vector<std::string> positional_;
  std::vector<std::pair<std::string, std::string>> options_;
};

struct Command;

// Parses `argv` (the arguments after the command's name) against the
// command's options: true, or false with the problem in *problem ("unknown
// option --x", "--tag needs a value", "--json and --csv cannot be used
// together", "unexpected argument X", ...).
bool parseArgs(const Command& command, const std::vector<std::string>& argv, Args& out, std::string* problem);

// True when the arguments ask for help (-h or --help before any "--").
bool asksForHelp(const std::vector<std::string>& argv);

// "--opt=value" split into "--opt" "value", for commands that parse their
// own arguments.
std::vector<std::string> splitAssignedOptions(const std::vector<std::string>& argv);

}  // namespace orb::tool

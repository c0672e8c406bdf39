/*
 * Turns a command's argument list into positionals and named options, checked against that
 * command's own option table. parseArgs walks the list once, filling Args as it goes, and checks
 * conflicts and positional counts only after the walk, when everything given is known. It stops at
 * the first problem, so Args may be partly filled when it returns false. asksForHelp and
 * splitAssignedOptions work on the raw list and know nothing of the option table.
 */
#include "tools/args.h"

#include <algorithm>

#include "tools/command.h"

namespace orb::tool {
namespace {

// An empty argument and a lone "-" are positional, as are "-5", "-.5" and "-(A)". "--" is not, so
// parseArgs still gets to see it.
bool looksPositional(const std::string& a) {
  if (a.size() < 2 || a[0] != '-') return true;
  const char c = a[1];
  return (c >= '0' && c <= '9') || c == '.' || c == '(';
}

const Option* findOption(const Command& command, std::string_view name) {
  for (const Option& o : command.options)
    if (o.name == name) return &o;
  return nullptr;
}

}  // namespace

bool Args::has(std::string_view option) const {
  return std::any_of(options_.begin(), options_.end(), [&](const auto& o) { return o.first == option; });
}

// Searches from the back so that the last value given wins; a flag is stored with an empty value,
// so use has() to test for one.
std::string Args::get(std::string_view option, std::string_view otherwise) const {
  for (auto it = options_.rbegin(); it != options_.rend(); ++it)
    if (it->first == option) return it->second;
  return std::string(otherwise);
}

std::vector<std::string> Args::all(std::string_view option) const {
  std::vector<std::string> out;
  for (const auto& o : options_)
    if (o.first == option) out.push_back(o.second);
  return out;
}

bool parseArgs(const Command& command, const std::vector<std::string>& argv, Args& out, std::string* problem) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (optionsEnded || looksPositional(a)) {
      out.addPositional(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // Only names starting with "--" are looked up, so "-x" ends as an unknown option.
    const Option* o = a.rfind("--", 0) == 0 ? findOption(command, name) : nullptr;
    if (!o) {
      *problem = "unknown option " + name;
      return false;
    }
    if (!o->repeatable && out.has(name)) {
      *problem = name + " given twice";
      return false;
    }
    if (o->value.empty()) {
      if (eq != std::string::npos) {
        *problem = name + " takes no value";
        return false;
      }
      out.addOption(name, "");
    } else if (eq != std::string::npos) {
      out.addOption(name, a.substr(eq + 1));
    } else if (i + 1 < argv.size()) {
      // The next argument is taken whatever it looks like: "--tag --json" gives --tag the value
      // "--json".
      out.addOption(name, argv[++i]);
    } else {
      *problem = name + " needs a value (" + o->value + ")";
      return false;
    }
  }
  for (const auto& [x, y] : command.conflicts)
    if (out.has(x) && out.has(y)) {
      *problem = x + " and " + y + " cannot be used together";
      return false;
    }
  const std::size_t n = out.positional().size();
  if (n > command.maxPositional) {
    *problem = "unexpected argument " + out.positional()[command.maxPositional];
    return false;
  }
  if (n < command.minPositional) {
    *problem = "missing arguments";
    return false;
  }
  return true;
}

bool asksForHelp(const std::vector<std::string>& argv) {
  for (const std::string& a : argv) {
    if (a == "--") return false;
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

std::vector<std::string> splitAssignedOptions(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (const std::string& a : argv) {
    const std::size_t eq = a.find('=');
    // eq > 2 demands a name after the dashes, so "--=x" stays whole.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos && eq > 2) {
      out.push_back(a.substr(0, eq));
      out.push_back(a.substr(eq + 1));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

}  // namespace orb::tool

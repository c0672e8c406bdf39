// orbtool: the command line of the table, index and memo engine.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/command.h"
#include "tools/password.h"
#include "tools/version.h"

namespace orb::tool {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> r;
  return r;
}
}  // namespace

namespace {
void add(Command command) {
  registry().push_back(std::move(command));
  std::sort(registry().begin(), registry().end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
}
}  // namespace

CommandRegistration::CommandRegistration(Command command) { add(std::move(command)); }

CommandRegistration::CommandRegistration(const Command& command,
                                         std::function<int(const std::vector<std::string>&)> run) {
  Command c = command;
  c.run = std::move(run);
  add(std::move(c));
}

const std::vector<Command>& commands() { return registry(); }

int usageError(const Command& command, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "orbtool %s: %s\n", command.name.c_str(), message.c_str());
  std::fprintf(stderr, "usage: orbtool %s\n", command.synopsis.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "orbtool: %s\n", message.c_str());
  return 1;
}

namespace {

void printHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: orbtool <command> [arguments]\n\n"
               "Tables, compound indexes and memo files of the ORBOBX driver.\n\n"
               "commands:\n");
  int width = 6;
  for (const Command& c : commands()) width = std::max(width, static_cast<int>(c.synopsis.size()));
  for (const Command& c : commands())
    std::fprintf(out, "  %-*s  %s\n", width, c.synopsis.c_str(), c.summary.c_str());
  std::fprintf(out, "  %-*s  %s\n", width, "--help", "show this help");
  std::fprintf(out,
               "\nAny command that opens a table takes --password-env NAME (the password in\n"
               "environment variable NAME) or --password-file FILE (its first line) for an\n"
               "enciphered table; without one, enciphered records show as stored.\n");
}

CommandRegistration versionCommand({"version", "version", "print the version",
                                    [](const std::vector<std::string>& args) {
                                      if (!args.empty()) {
                                        std::fprintf(stderr, "usage: orbtool version\n");
                                        return 2;
                                      }
                                      std::printf("orbtool %s\n", kVersion);
                                      return 0;
                                    }});

}  // namespace
}  // namespace orb::tool

int main(int argc, char** argv) {
  using namespace orb::tool;
  if (argc < 2) {
    printHelp(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printHelp(stdout);
    return 0;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (int rc = takePasswordOptions(args)) return rc;
  for (const Command& c : commands()) {
    if (c.name == name) {
      if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::printf("usage: orbtool %s\n%s\n", c.synopsis.c_str(), c.summary.c_str());
        return 0;
      }
      return c.run(args);
    }
  }
  std::fprintf(stderr, "orbtool: unknown command '%s'\n", name.c_str());
  printHelp(stderr);
  return 2;
}

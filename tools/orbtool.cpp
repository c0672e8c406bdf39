// orbtool: the command line of the table, index and memo engine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/core/error.h"
#include "host/core/settings.h"
#include "tools/command.h"
#include "tools/password.h"
#include "tools/progress_bar.h"
#include "driver/vfp_table.h"
#include "tools/version.h"

namespace orb::tool {

// --ignore-cdx, anywhere before "--": taken out of the arguments into the
// driver's setting.
void takeIgnoreCdx(std::vector<std::string>& args) {
  // The index moves on only past words that stay. After an erase the next word sits at the same
  // index, so two --ignore-cdx in a row are both taken out. Words from "--" on are left for the
  // command, even if they look like the option.
  for (std::size_t i = 0; i < args.size() && args[i] != "--";) {
    if (args[i] != "--ignore-cdx") {
      ++i;
      continue;
    }
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    driver::vfp::settings().ignoreCdx = true;
  }
}

namespace {
std::vector<Command>& registry() {
  // The registrations are static objects, and those in different source files are constructed in
  // no fixed order. A local static is built at its first use, so the list exists whichever of them
  // comes first.
  static std::vector<Command> r;
  return r;
}
}  // namespace

namespace {
void add(Command command) {
  registry().push_back(std::move(command));
  // Sorted on each insertion, because there is no later point at which registration is known to be
  // complete. The help, the manual page and the completion rely on this order. Growing and sorting
  // move the elements, so a pointer from findCommand must not be held across a registration.
  std::sort(registry().begin(), registry().end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
}
}  // namespace

CommandRegistration::CommandRegistration(Command command) { add(std::move(command)); }

// Joins a description with a function that takes the plain words. main uses run only when
// runParsed is empty, so the description passed here should leave runParsed unset.
CommandRegistration::CommandRegistration(const Command& command,
                                         std::function<int(const std::vector<std::string>&)> run) {
  Command c = command;
  c.run = std::move(run);
  add(std::move(c));
}

const std::vector<Command>& commands() { return registry(); }

const Command* findCommand(const std::string& name) {
  // Names are matched exactly, case included, and nullptr means there is no such command.
  for (const Command& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

namespace {
// The commands whose long work shows a progress bar on a terminal.
bool showsProgress(const Command& c) {
  for (const char* name : {"pack", "zap", "reindex", "copy", "memo-pack", "encrypt", "decrypt"})
    if (c.name == name) return true;
  return false;
}

// The commands that open no table, and so take no password.
bool opensNoTable(const Command& c) {
  return c.name == "version" || c.name == "compress" || c.name == "expand";
}
}  // namespace

std::vector<Option> helpOptions(const Command& c) {
  std::vector<Option> options = c.options;
  // The password options are taken before any command parses its own.
  const bool declared = std::any_of(options.begin(), options.end(), [](const Option& o) { return o.name == "--password-env"; });
  if (!declared && !opensNoTable(c)) {
    options.push_back({"--password-env", "NAME", "the password of an enciphered table is in environment variable NAME"});
    options.push_back({"--password-file", "FILE", "the password of an enciphered table is the first line of FILE"});
  }
  return options;
}

std::string helpPage(const Command& c) {
  std::string s = "usage: orbtool " + c.synopsis + "\n" + c.summary + "\n";
  const std::vector<Option> options = helpOptions(c);
  if (!options.empty()) {
    s += "\noptions:\n";
    std::size_t width = 0;
    auto label = [](const Option& o) { return o.value.empty() ? o.name : o.name + " " + o.value; };
    // The widest label sets the column of the help texts. With "--password-file FILE" (20
    // characters) as the widest, "--password-env NAME" (19) is followed by 3 blanks, so both texts
    // start in the same column.
    for (const Option& o : options) width = std::max(width, label(o).size());
    for (const Option& o : options) {
      const std::string l = label(o);
      s += "  " + l + std::string(width - l.size() + 2, ' ') + o.help + "\n";
    }
    // "-h, --help" is 10 characters, so width - 8 blanks bring it to the same column, width + 2.
    // At width 20 that is 12 blanks. For a width of 8 or less the subtraction would give none or
    // wrap around, hence the fixed 2.
    s += "  -h, --help" + std::string(width > 8 ? width - 8 : 2, ' ') + "show this help\n";
  }
  if (!c.details.empty()) s += "\n" + c.details;
  if (!c.details.empty() && c.details.back() != '\n') s += "\n";
  if (!c.example.empty()) {
    s += "\nexample:\n";
    std::size_t start = 0;
    // Each line of the example becomes a command line of its own with orbtool in front. A newline
    // at the end adds no empty entry, since start then equals the size and the loop stops.
    while (start < c.example.size()) {
      std::size_t end = c.example.find('\n', start);
      if (end == std::string::npos) end = c.example.size();
      s += "  orbtool " + c.example.substr(start, end - start) + "\n";
      start = end + 1;
    }
  }
  s += "\nSee 'orbtool help expressions' for expressions, quoting, dates and padding.\n";
  return s;
}

int usageError(const Command& command, const std::string& message) {
  // An empty message prints just the usage lines. The command is named from the argument, so this
  // works without setCurrentCommand.
  if (!message.empty()) std::fprintf(stderr, "orbtool %s: %s\n", command.name.c_str(), message.c_str());
  std::fprintf(stderr, "usage: orbtool %s\nTry 'orbtool %s --help'.\n", command.synopsis.c_str(),
               command.name.c_str());
  return kExitUsage;
}

namespace {
std::string& currentCommand() {
  static std::string name;
  return name;
}
}  // namespace

void setCurrentCommand(const std::string& name) { currentCommand() = name; }

void say(const std::string& message) {
  // Ends the line of a progress bar first, so the message does not run on from a half-drawn bar.
  ProgressBar::breakLine();
  const std::string& c = currentCommand();
  // Before a command is set the name is empty, and the message starts with "orbtool:" and no stray
  // blank.
  std::fprintf(stderr, "orbtool%s%s: %s\n", c.empty() ? "" : " ", c.c_str(), message.c_str());
}

int failure(const std::string& message) {
  // Prints and hands back the exit code together, so a caller can end with "return failure(...)".
  say(message);
  return kExitRuntime;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For 1234567 that is
    // at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test i > 0 keeps 123456 from
    // starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string keptBeforeFailure(std::uint64_t kept, std::uint64_t of, const std::string& done) {
  // Starts with a blank because it is meant to be appended to a message: 1200, 5000 and "copied"
  // give " (1,200 of 5,000 records copied before the failure)".
  return " (" + grouped(kept) + " of " + grouped(of) + " records " + done + " before the failure)";
}

int notFound(const std::string& message) {
  say(message);
  return kExitNotFound;
}

namespace {

// The command names and exit codes here are written by hand, so they must be changed together with
// showsProgress and the kExit constants.
const char* const kHelpTail =
               "\nEvery command takes -h or --help. Data goes to stdout, messages to stderr.\n"
               "pack, zap, reindex, copy, memo-pack, encrypt, decrypt, compress and expand\n"
               "draw a progress bar on stderr when it is a terminal.\n"
               "\nAny command that opens a table takes --password-env NAME (the password in\n"
               "environment variable NAME) or --password-file FILE (its first line) for an\n"
               "enciphered table; without one, such a table is refused (exit 3) and info\n"
               "shows only its structure. A password source that cannot be read is a\n"
               "runtime error.\n"
               "\nA Visual FoxPro table with a structural CDX index opens read-only (this\n"
               "system does not keep CDX files up to date); --ignore-cdx on any command opens\n"
               "it writable, and the CDX is then stale for the programs that use it. The CDX\n"
               "file itself is never changed.\n"
               "\nIndex keys, FOR conditions and dictionary entries read from files may call\n"
               "only functions without effects outside the expression (no files,\n"
               "environment, locks or changes); a command given --trust-expressions runs\n"
               "them whatever they call. Expressions typed on the command line are not\n"
               "restricted.\n"
               "\nexit codes:\n"
               "  0  ok\n"
               "  1  not found (table, tag, field or key), or the check found damage\n"
               "  2  usage error\n"
               "  3  runtime error (a file that does not open, is damaged or cannot be written)\n";

}  // namespace

std::string mainHelpText() {
  std::string s =
      "usage: orbtool <command> [arguments]\n\n"
      "Tables, compound indexes and memo files of the ORBOBX driver.\n\n"
      "commands:\n";
  // Synopses are long: each is followed by its summary on a line of its own.
  auto entry = [&s](const std::string& synopsis, const std::string& summary) {
    s += "  " + synopsis + "\n      " + summary + "\n";
  };
  for (const Command& c : commands()) entry(c.synopsis, c.summary);
  // These three are handled in main itself and are not in the registry, so they have to be listed
  // by hand.
  entry("help [COMMAND|expressions]", "a command's help page, or the guide to expressions");
  entry("-h, --help", "show this help");
  entry("--version", "print the version");
  return s + kHelpTail;
}

namespace {

void printHelp(std::FILE* out) { std::fputs(mainHelpText().c_str(), out); }

// Registered like any other command, with no run function but a runParsed, so main parses its
// arguments first. It also means that the registry is not empty.
CommandRegistration versionCommand({"version", "version", "print the version (also: orbtool --version)", nullptr, {},
                                    {}, 0, 0, "", "version", [](const Args&) {
                                      std::printf("orbtool %s\n", kVersion);
                                      return 0;
                                    }});

const char* const kHelpPage =
    "usage: orbtool help [COMMAND|expressions]\n"
    "the list of commands; with COMMAND its help page (as orbtool COMMAND --help);\n"
    "with expressions the guide to expressions, quoting, dates and code pages\n"
    "\n"
    "example:\n"
    "  orbtool help dump\n"
    "  orbtool help expressions\n";

// Both "help expressions" and the manual page show this text. It contains percent signs, so it
// must be printed with fputs and not used as a printf format.
const char* const kExpressionGuide =
    "Expressions\n"
    "\n"
    "Values, FOR conditions, index keys and eval take xBase expressions: field\n"
    "names, literals, operators (+ - * / % ** = == != <> < <= > >= $ .AND. .OR.\n"
    ".NOT.) and functions such as UPPER(), SUBSTR(), STR(), DTOS(), RECNO().\n"
    "Names of fields and functions are not case sensitive.\n"
    "\n"
    "Quoting\n"
    "  A text literal is quoted inside the expression: \"Ann\", 'Ann' or [Ann].\n"
    "  The shell removes one level of quotes, so write both:\n"
    "    orbtool append people NAME='\"Ann\"' AGE=30\n"
    "    orbtool dump people --for 'NAME = \"Ann\"'\n"
    "  Without the inner quotes NAME=Ann reads Ann as a field name.\n"
    "\n"
    "Numbers, logicals and dates\n"
    "  Numbers as 12 or 3.5; logicals as .T. and .F.; dates as STOD(\"19850304\")\n"
    "  or CTOD(\"03/04/85\") in the host's date format (SET DATE).\n"
    "  Every command shows dates as ISO dates, 1985-03-04 (dump, seek, list,\n"
    "  eval, info); --date-format FMT (DD.MM.YYYY, MM/DD/YY, a named format\n"
    "  such as GERMAN or BRITISH) shows them in that format instead. seek takes\n"
    "  a date as 1985-03-04 or 19850304, or in the --date-format form. DTOC()\n"
    "  and CTOD() inside an expression follow the host's SET DATE.\n"
    "\n"
    "Blank fields\n"
    "  A number, date or logical field never given a value is null in JSON and\n"
    "  an empty CSV cell, as other DBF readers show it; --blank-as-zero shows\n"
    "  0 and false. sum and average add the stored digits exactly.\n"
    "\n"
    "Currency and date-times (Visual FoxPro's Y and T fields)\n"
    "  Currency is exact: a count of ten-thousandths, shown with four decimals\n"
    "  (VALTYPE \"Y\"). NTOM(n) or NTOM(\"12.3456\") makes one, MTON(y) gives its\n"
    "  number. Currency plus or minus currency or a whole number, and currency\n"
    "  times a whole number, stay exact; with other numbers the result is a\n"
    "  number. Comparisons with currency and whole numbers are exact.\n"
    "  A date-time is a date and a time to the millisecond (VALTYPE \"T\"):\n"
    "  CTOT(\"2024-05-06T07:08:09.123\") (seconds and milliseconds optional, a\n"
    "  blank for the T), DTOT(d) its midnight, DATETIME() now; TTOC(t) gives that\n"
    "  ISO text, TTOD(t) the date, HOUR(), MINUTE(), SEC() the time. t + n and\n"
    "  t - n move it by n seconds; t1 - t2 is seconds. A date-time compares with\n"
    "  a date as that date's midnight; YEAR(), MONTH(), DAY(), DTOS() take one.\n"
    "  dump shows currency as a JSON number with four decimals, a date-time as\n"
    "  \"2024-05-06T07:08:09.123\", and a null field value as null.\n"
    "  A null field (a Visual FoxPro field that may be null) reads as NIL:\n"
    "  ISNULL(x) tells, NVL(x, y) gives y for it; comparing NIL with < or > is\n"
    "  an error, so write --for '!ISNULL(PRICE) .AND. PRICE > 10'. A key that is\n"
    "  null keys as blanks (text) or below every number and date, so nulls sort\n"
    "  first; a function of a null fails (a failing key ends the program), so\n"
    "  index such a field as UPPER(NVL(NAME, \"\")), not UPPER(NAME).\n"
    "  As index keys, currency keys as a number, a date-time as a date with its\n"
    "  time as the day's fraction: a tag on a T field sorts by date and time,\n"
    "  and a soft seek with a date lands on its day's first time. Currency keys are\n"
    "  exact to the ten-thousandth up to about 900 billion (a key's 8-byte number).\n"
    "\n"
    "Padding\n"
    "  A character field always holds its full width: the value is padded with\n"
    "  blanks, and dump shows it without the trailing blanks. Character keys\n"
    "  are padded the same way, so seek finds \"ANN\" in a 10-wide key; SET\n"
    "  EXACT does not apply. A value wider than its field is refused unless\n"
    "  append or replace is given --truncate.\n"
    "\n"
    "Text and code pages\n"
    "  orbtool reads and writes UTF-8. The table's code page (its language\n"
    "  driver byte, set by create --codepage, 1252 unless told) converts text\n"
    "  in and out; --codepage CP reads a table as CP instead. A character the\n"
    "  code page has not is refused on input and shown as U+FFFD on output. A\n"
    "  table that declares no code page takes only ASCII text unless --codepage\n"
    "  names one.\n";

// --trust-expressions (anywhere before "--"): the expressions the command's
// files hold may call any function.
void takeTrustOption(std::vector<std::string>& args) {
  for (auto it = args.begin(); it != args.end() && *it != "--";) {
    if (*it != "--trust-expressions") {
      ++it;
      continue;
    }
    // erase returns the position after the removed word, so the iterator is not advanced here;
    // advancing it would skip a word, or step past the end after the last one.
    it = args.erase(it);
    orb::settings().trustStoredExpressions = true;
  }
}

}  // namespace

const char* expressionGuide() { return kExpressionGuide; }

}  // namespace orb::tool

int main(int argc, char** argv) {
  using namespace orb::tool;
  // A fatal internal error ends the command as a runtime error.
  orb::setFatalHook([](int number) {
    std::fprintf(stderr, "Internal error %d\n", number);
    std::fflush(stderr);
    // Ends the program from inside the hook. Locals of main, such as the progress bar, are not
    // destroyed on this path.
    std::exit(kExitRuntime);
  });
  if (argc < 2) {
    // A call without a command is a usage error, so the help goes to stderr and leaves stdout
    // empty for a pipe; an explicit --help prints the same text to stdout and returns 0.
    printHelp(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  // Valid because argc is at least 2 here; with no further words both ends are equal and args is
  // empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (name == "--version") {
    std::printf("orbtool %s\n", kVersion);
    return 0;
  }
  // The documents the build installs, made from the help texts.
  // orbtool --man [FILE], orbtool --completion bash [FILE]: on stdout, or
  // written into FILE (for the build).
  const bool man = name == "--man" && args.size() <= 1;
  const bool completion = name == "--completion" && !args.empty() && args[0] == "bash" && args.size() <= 2;
  if (man || completion) {
    const std::string text = man ? manPage() : bashCompletion();
    const std::string file = man ? (args.empty() ? "" : args[0]) : (args.size() == 2 ? args[1] : "");
    std::FILE* out = file.empty() ? stdout : std::fopen(file.c_str(), "w");
    // The tests run in this order: nothing is written unless the file opened, and the result of
    // fclose counts because buffered text may reach the disk only then. stdout is not closed here.
    if (!out || std::fputs(text.c_str(), out) < 0 || (out != stdout && std::fclose(out) != 0)) {
      std::fprintf(stderr, "orbtool: cannot write %s\n", file.c_str());
      return kExitRuntime;
    }
    return 0;
  }
  if (name == "--help" || name == "-h" || (name == "help" && args.empty())) {
    printHelp(stdout);
    return 0;
  }
  if (name == "help") {
    // help is not a registered command, so its own page is kept as a constant and must be matched
    // before findCommand is asked.
    if (args.size() == 1 && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
      std::fputs(kHelpPage, stdout);
      return 0;
    }
    if (args.size() == 1 && (args[0] == "expressions" || args[0] == "expr")) {
      std::fputs(kExpressionGuide, stdout);
      return 0;
    }
    // More than one word after help gives no command and ends as a usage error. args cannot be
    // empty here, as that case was answered above.
    const Command* c = args.size() == 1 ? findCommand(args[0]) : nullptr;
    if (!c) {
      std::fprintf(stderr, "orbtool help: no command %s\n", args.empty() ? "" : args[0].c_str());
      printHelp(stderr);
      return kExitUsage;
    }
    std::fputs(helpPage(*c).c_str(), stdout);
    return 0;
  }
  if (const Command* c = findCommand(name)) {
    // Set before anything that may report a problem, so that messages from say, including those
    // about the password options, name the command.
    setCurrentCommand(c->name);
    // Asked before the password options are read, so help is shown even when the password source
    // cannot be read.
    if (asksForHelp(args)) {
      std::fputs(helpPage(*c).c_str(), stdout);
      return 0;
    }
    if (int rc = takePasswordOptions(args)) return rc;
    // The long commands draw the library's progress on a terminal.
    ProgressBar bar(c->name);
    // The bar object exists for every command but is attached only for the long ones. It must live
    // until the command returns, so it is a local of this block.
    if (showsProgress(*c)) bar.attach();
    // The global options are taken out before the arguments are parsed, so the commands need not
    // declare them. Both set process-wide settings that must be in place before the command opens
    // a table.
    takeIgnoreCdx(args);
    takeTrustOption(args);
    // Commands registered with a plain function get the words, with assigned options split, and
    // check them on their own; the others get arguments checked by parseArgs, where a failure
    // prints the usage.
    if (!c->runParsed) return c->run(splitAssignedOptions(args));
    Args parsed;
    std::string problem;
    if (!parseArgs(*c, args, parsed, &problem)) return usageError(*c, problem);
    return c->runParsed(parsed);
  }
  std::fprintf(stderr, "orbtool: unknown command '%s'\n", name.c_str());
  printHelp(stderr);
  return kExitUsage;
}

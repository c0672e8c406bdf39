// The manual page and the shell completion the build installs, made from
// the help texts so that they cannot say other than orbtool --help.
#include <set>

#include "tools/command.h"
#include "tools/version.h"

namespace orb::tool {
namespace {

// Text as roff shows it: backslashes and hyphens escaped, a line starting
// with '.' or '\'' guarded.
std::string roff(const std::string& text) {
  std::string out;
  // The text is taken to begin at the start of a line, so the flag starts true. Roff reads a dot
  // or quote as a request only in that position, and the zero-width \& in front makes it plain
  // text; a dot inside a line needs no guard.
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    lineStart = c == '\n';
  }
  return out;
}

// A block kept as laid out.
std::string preformatted(const std::string& text) { return ".nf\n" + roff(text) + (text.ends_with('\n') ? "" : "\n") + ".fi\n"; }

}  // namespace

std::string manPage() {
  std::string m = ".TH ORBTOOL 1 \"\" \"orbtool " + std::string(kVersion) + "\" \"User Commands\"\n";
  m += ".SH NAME\norbtool \\- tables, compound indexes and memo files of the ORBOBX driver\n";
  m += ".SH SYNOPSIS\n.B orbtool\n.I command\n.RI [ arguments ]\n";
  m += ".SH DESCRIPTION\n" + preformatted(mainHelpText());
  m += ".SH COMMANDS\n";
  // The helpPage text goes through preformatted because its option columns are lined up with
  // blanks, which roff would otherwise refill into a paragraph.
  for (const Command& c : commands()) m += ".SS " + roff(c.name) + "\n" + preformatted(helpPage(c));
  m += ".SH EXPRESSIONS\n" + preformatted(expressionGuide());
  m += ".SH FILES\nA table NAME.DBF keeps its structural index in NAME.OBX and its memo values in\n"
       "NAME.OBT, NAME.DBT or NAME.FPT beside it.\n";
  return m;
}

std::string bashCompletion() {
  // --version must stay the last of these words. The completion of help cuts the list 10
  // characters after --version starts, its 9 letters and a blank: it starts at 12, so the cut at
  // 22 is where the first command name begins. With no command registered, substr would throw.
  std::string names = "help --help --version";
  for (const Command& c : commands()) names += " " + c.name;
  std::string s =
      "# bash completion for orbtool: commands, then each command's options; other\n"
      "# words complete as file names.\n"
      "_orbtool() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} opts=\n"
      "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
      "    COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case ${COMP_WORDS[1]} in\n"
      "    help) COMPREPLY=($(compgen -W \"" + names.substr(names.find("--version") + 10) + " expressions\" -- \"$cur\")); return ;;\n";
  for (const Command& c : commands()) {
    // The set sorts the names and drops repeats, so a command that lists --help itself does not
    // offer it twice.
    std::set<std::string> options = {"--help"};
    // Taken from helpOptions rather than c.options, so the password options are completed too.
    for (const Option& o : helpOptions(c)) options.insert(o.name);
    std::string list;
    for (const std::string& o : options) list += (list.empty() ? "" : " ") + o;
    s += "    " + c.name + ") opts=\"" + list + "\" ;;\n";
  }
  s +=
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -F _orbtool orbtool\n";
  return s;
}

}  // namespace orb::tool

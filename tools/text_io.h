// How orbtool's commands meet text and dates: the table's code page (or the
// one --codepage names) converts between the table's bytes and the UTF-8 of
// the command line; dates are shown and read as ISO dates unless
// --date-format names another format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/core/codepage.h"
#include "tools/args.h"
#include "tools/command.h"

namespace orb::tool {

// The options every command that reads or writes a table's text declares
// (functions, as commands are declared during static initialisation).
Option codePageOption();
Option dateFormatOption();
Option blankAsZeroOption();

// A date format: "" for ISO (YYYY-MM-DD), else a pattern of DD, MM, YY or
// YYYY and separators ("DD.MM.YYYY"), or a named host format (GERMAN,
// BRITISH, AMERICAN, ANSI, FRENCH, ITALIAN, JAPAN, USA). False for a text
// that is neither.
bool parseDateFormat(const std::string& text, std::string& pattern);
// The date in that format; "" for an empty date.
std::string formatDate(std::int32_t julian, const std::string& pattern);
// A date typed by a user: YYYY-MM-DD, YYYYMMDD, or the pattern's form. The
// day number, or -1 when it is none of them; 0 for an empty text.
std::int32_t parseDate(std::string_view text, const std::string& pattern);

// The text conventions of one command run.
class TextIo {
 public:
  // Reads --codepage and --date-format: 0, or the usage error's exit code
  // after printing it.
  int configure(const Command& command, const Args& args);
  // Takes the open table's code page unless --codepage was given: 0, or
  // kExitRuntime after printing that the system cannot convert it.
  int attachTable(const std::uint8_t* header);

  int codePage() const { return converter_ ? converter_->codePage() : 0; }
  const std::string& datePattern() const { return datePattern_; }
  // --blank-as-zero: blank numbers and logicals shown as 0 and false.
  bool blankAsZero() const { return blankAsZero_; }
  // Table bytes as UTF-8 (replacement characters where no mapping exists).
  std::string out(std::string_view bytes) const;
  // UTF-8 typed by the user as table bytes; false, with the message in
  // *problem ("... has no character for 'é' at position 3 of ..."), when
  // a character cannot be written. A table that declares no code page
  // takes only ASCII, unless --codepage names one: its bytes would mean
  // nothing to other programs.
  bool in(std::string_view utf8, std::string& bytes, std::string_view what, std::string* problem) const;

 private:
  int forcedCodePage_ = -1;  // --codepage, or -1
  std::string datePattern_;
  bool blankAsZero_ = false;
  bool asciiOnly_ = false;  // the table declares no code page and none was given
  std::unique_ptr<TextConverter> converter_;
};

}  // namespace orb::tool

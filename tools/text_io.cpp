/*
 * Converts text between a table's code page and UTF-8, and dates between day numbers and their
 * written form. configure has to run before attachTable, because the code page it stores takes
 * precedence over the one in the table header; attachTable then builds the converter that out and
 * in share. Until that converter exists, both work with code page 0. A date format is a plain
 * pattern string in which a run of one letter is one field, and parseDateFormat, formatDate and
 * parseDate all read it that way. Problems come back as exit codes, as -1 from parseDate, or as a
 * message from in.
 */
#include "tools/text_io.h"

#include <cstdio>

#include "host/core/text.h"

namespace orb::tool {

Option codePageOption() {
  return {"--codepage", "CP", "read the table's text as code page CP (" + knownCodePages() + ")"};
}
Option dateFormatOption() {
  return {"--date-format", "FMT", "dates as FMT (DD.MM.YYYY, GERMAN, ...) instead of YYYY-MM-DD"};
}
Option blankAsZeroOption() {
  return {"--blank-as-zero", "", "show blank numbers and logicals as 0 and false (else null, or empty in CSV)"};
}

namespace {

struct NamedFormat {
  const char* name;
  const char* pattern;
};
// Names are in upper case because parseDateFormat compares them with the upper-cased option. ISO
// maps to the empty pattern, which the date functions treat as YYYY-MM-DD.
const NamedFormat kNamedFormats[] = {{"AMERICAN", "MM/DD/YYYY"}, {"ANSI", "YYYY.MM.DD"}, {"BRITISH", "DD/MM/YYYY"},
                                     {"FRENCH", "DD/MM/YYYY"},   {"GERMAN", "DD.MM.YYYY"}, {"ITALIAN", "DD-MM-YYYY"},
                                     {"JAPAN", "YYYY/MM/DD"},    {"USA", "MM-DD-YYYY"},    {"ISO", ""}};

bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Reads the date of `text` laid out as `pattern`; false when it does not match.
bool readPattern(std::string_view text, const std::string& pattern, int& y, int& m, int& d) {
  // Equal lengths keep every field within the text and make leading zeros mandatory: "1.2.2024"
  // does not fit DD.MM.YYYY.
  if (text.size() != pattern.size()) return false;
  // -1 marks a field not yet seen; the final return requires all three to have been read.
  y = m = d = -1;
  bool shortYear = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    const std::string_view part = text.substr(i, n);
    if (c == 'D' || c == 'M' || c == 'Y') {
      if (!isDigits(part)) return false;
      const int v = std::stoi(std::string(part));
      if (c == 'D') d = v;
      else if (c == 'M') m = v;
      else {
        y = v;
        shortYear = n == 2;
      }
    } else if (part != std::string_view(pattern).substr(i, n)) {
      return false;
    }
    i += n;
  }
  // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950. A four-digit field is left
  // alone.
  if (shortYear && y >= 0) y += y < 50 ? 2000 : 1900;
  return y >= 0 && m >= 0 && d >= 0;
}

}  // namespace

bool parseDateFormat(const std::string& text, std::string& pattern) {
  const std::string u = upper(text);
  for (const auto& n : kNamedFormats)
    if (u == n.name) {
      pattern = n.pattern;
      return true;
    }
  // A pattern needs a day, a month and a year field.
  if (u.find("DD") == std::string::npos || u.find("MM") == std::string::npos || u.find("YY") == std::string::npos)
    return false;
  // Only field letters and these separators may appear. Separators are optional, so DDMMYY passes.
  // On failure the caller's pattern stays unchanged.
  for (char c : u)
    if (std::string("DMY./- ").find(c) == std::string::npos) return false;
  pattern = u;
  return true;
}

std::string formatDate(std::int32_t julian, const std::string& pattern) {
  int y = 0, m = 0, d = 0;
  if (!ymdFromJulian(julian, y, m, d)) return {};
  if (pattern.empty()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
  }
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    // -1 marks a separator run, which is copied as it stands. For 5 March 2024, DD.MM.YY gives
    // 05.03.24, each number being zero-padded to the width of its run.
    const int v = c == 'D' ? d : c == 'M' ? m : c == 'Y' ? (n == 2 ? y % 100 : y) : -1;
    if (v < 0) {
      out.append(n, c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%0*d", static_cast<int>(n), v);
      out += buf;
    }
    i += n;
  }
  return out;
}

std::int32_t parseDate(std::string_view text, const std::string& pattern) {
  if (text.find_first_not_of(' ') == std::string_view::npos) return 0;
  int y = 0, m = 0, d = 0;
  // The chosen pattern goes first, so it wins when a text fits several forms: under DDMMYYYY,
  // "10122024" is 10 December 2024. The first form that fits decides, even if the day then turns
  // out not to exist.
  const bool read = (!pattern.empty() && readPattern(text, pattern, y, m, d)) ||
                    readPattern(text, "YYYY-MM-DD", y, m, d) || readPattern(text, "YYYYMMDD", y, m, d);
  if (!read) return -1;
  const std::int32_t j = julianFromYmd(y, m, d);
  // 0 is reserved for an empty text, so a day that cannot be converted becomes -1.
  return j == 0 ? -1 : j;
}

int TextIo::configure(const Command& command, const Args& args) {
  if (args.has(std::string("--codepage"))) {
    const std::string v = args.get(std::string("--codepage"));
    // 0 stands for an unknown name and ends in a usage error, so after a successful configure the
    // field is either -1 or a real choice.
    forcedCodePage_ = parseCodePage(v);
    if (forcedCodePage_ == 0)
      return usageError(command, "unknown code page " + v + " (known: " + knownCodePages() + ")");
  }
  if (args.has(std::string("--date-format")) && !parseDateFormat(args.get(std::string("--date-format")), datePattern_))
    return usageError(command, "bad date format " + args.get(std::string("--date-format")));
  blankAsZero_ = args.has(std::string("--blank-as-zero"));
  return 0;
}

int TextIo::attachTable(const std::uint8_t* header) {
  const int cp = forcedCodePage_ >= 0 ? forcedCodePage_ : header ? codePageOfByte(header[kHdrLanguageDriver]) : 0;
  // The ASCII limit applies only when a header was given and no code page came from it or from the
  // option. Without a header, text is not restricted.
  asciiOnly_ = cp == 0 && header;
  converter_ = std::make_unique<TextConverter>(cp);
  if (!converter_->ok()) return failure("this system cannot convert code page " + std::to_string(cp));
  return 0;
}

std::string TextIo::out(std::string_view bytes) const {
  if (!converter_) return TextConverter(0).toUtf8(bytes);
  return converter_->toUtf8(bytes);
}

bool TextIo::in(std::string_view utf8, std::string& bytes, std::string_view what, std::string* problem) const {
  if (asciiOnly_)
    for (std::size_t i = 0, position = 1; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c >= 0x80) {
        // Continuation bytes (10xxxxxx) are gathered so that the message shows the whole
        // character. All bytes before it were ASCII, so the byte count is also the character
        // position.
        std::size_t n = 1;
        while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
        *problem = std::string(what) + " has '" + std::string(utf8.substr(i, n)) + "' at position " +
                   std::to_string(position) + ", outside ASCII, and the table declares no code page: give --codepage CP";
        return false;
      }
      ++position;
    }
  std::size_t bad = 0;
  const TextConverter identity(0);
  const TextConverter& c = converter_ ? *converter_ : identity;
  if (c.fromUtf8(utf8, bytes, &bad)) return true;
  // A failed conversion has two causes: the input is not valid UTF-8, reported by byte, or the
  // code page lacks the character, reported by position.
  if (!isUtf8(utf8)) {
    *problem = std::string(what) + " is not UTF-8 text (byte " + std::to_string(bad + 1) + ")";
    return false;
  }
  std::size_t n = 1;
  while (bad + n < utf8.size() && (static_cast<unsigned char>(utf8[bad + n]) & 0xC0) == 0x80) ++n;
  // The position counts characters, as the user typed them.
  std::size_t position = 1;
  // Only bytes that begin a character are counted. In "éa€" with bad at 3, two characters begin
  // before it, which gives position 3.
  for (std::size_t i = 0; i < bad; ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) ++position;
  *problem = "code page " + std::to_string(c.codePage()) + " has no character for '" +
             std::string(utf8.substr(bad, n)) + "' at position " + std::to_string(position) + " of " +
             std::string(what);
  return false;
}

}  // namespace orb::tool

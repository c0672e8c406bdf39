// TRANSFORM(value, picture): a picture is "@functions template" or a bare
// template. Functions: ! upper case, R insert template literals, Z blank
// when zero, B left-justify, C " CR" after positive, X " DB" after
// negative, ( negatives in parentheses, E European separators.
// Template: 9 # digit slots (and any character for strings), * $ digit
// slots that fill with themselves, "," shown only between digits, ".".
#include <cmath>

#include "host/expr/args.h"
#include "host/expr/engine.h"
#include "host/core/number_format.h"
#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Formats a value as text under a picture. fnTransform() has parsePicture() split the picture into
// function letters and a template, then chooses by the type of the value: text goes through
// transformString(), numbers and currency through transformNumber(), while dates, date-times and
// logicals are handled in place. Both helpers walk the template slot by slot, text from the left
// and the whole part of a number from the right. The function letters that act on a finished
// number are applied after that, in a fixed order.
struct Picture {
  std::string functions;  // upper case, without the @
  std::string tmpl;
  bool has(char c) const { return functions.find(c) != std::string::npos; }
};

Picture parsePicture(const std::string& pic) {
  Picture p;
  if (!pic.empty() && pic[0] == '@') {
    const std::size_t space = pic.find(' ');
    // The letters run up to the first blank: "@R! 999" gives functions "R!" and template "999",
    // and "@!" gives "!" with an empty template. Upper case lets has() be asked with capitals
    // only.
    p.functions = upper(pic.substr(1, space == std::string::npos ? std::string::npos : space - 1));
    if (space != std::string::npos) p.tmpl = pic.substr(space + 1);
  } else {
    p.tmpl = pic;
  }
  return p;
}

bool isStringSlot(char c) {
  switch (upperChar(c)) {
    case '!': case 'X': case '9': case '#': case 'A': case 'N': case 'L': case 'Y': return true;
    default: return false;
  }
}

std::string transformString(const std::string& s, const Picture& p) {
  const bool up = p.has('!');
  if (p.tmpl.empty()) return up ? upper(s) : s;
  std::string out;
  std::size_t k = 0;
  for (char t : p.tmpl) {
    if (isStringSlot(t)) {
      // Slots past the end of the text give blanks, and text past the end of the template is
      // dropped.
      char c = k < s.size() ? s[k] : ' ';
      ++k;
      if (up || t == '!') c = upperChar(c);
      out += c;
    } else {
      out += t;
      // With template "999-9999", the text "1234567" becomes "123-4567" under R, but "123-567 "
      // without it, as the dash then uses up the 4.
      if (!p.has('R')) ++k;  // a literal takes the place of a character
    }
  }
  return out;
}

bool isDigitSlot(char c) { return c == '9' || c == '#' || c == '*' || c == '$'; }

std::string transformNumber(const Value& v, const Picture& p) {
  const double x = v.asDouble();
  std::string out;
  if (p.tmpl.empty()) {
    out = displayString(v);
    if (x < 0 && p.has('(')) {
      const std::size_t m = out.find('-');
      if (m != std::string::npos) {
        out.erase(m, 1);
        out = "(" + out.substr(out.find_first_not_of(' ') == std::string::npos ? 0 : 0) + ")";
      }
    }
  } else {
    const std::size_t dot = p.tmpl.find('.');
    int decSlots = 0;
    for (std::size_t i = dot == std::string::npos ? p.tmpl.size() : dot + 1; i < p.tmpl.size(); ++i)
      if (isDigitSlot(p.tmpl[i])) ++decSlots;
    // The sign is handled separately below, so only the magnitude is formatted, rounded to as many
    // decimals as the template has slots for.
    const std::string digits = formatNumber(std::fabs(x), 64, decSlots);
    const std::string trimmed = digits.substr(digits.find_first_not_of(' '));
    const std::size_t pt = trimmed.find('.');
    std::string intDigits = trimmed.substr(0, pt);
    const std::string frac = pt == std::string::npos ? std::string() : trimmed.substr(pt + 1);
    // A lone zero before the point needs no slot, so 0.5 fits ".99" as ".50" and shows in "9.99"
    // as " .50".
    if (intDigits == "0" && decSlots > 0) intDigits.clear();
    // A value that rounds to zero loses its sign: -0.001 in "9.99" counts as 0.00.
    const bool negative = x < 0 && trimmed.find_first_not_of("0.") != std::string::npos;
    const std::size_t end = dot == std::string::npos ? p.tmpl.size() : dot;
    out = p.tmpl;
    int slots = 0;
    for (std::size_t i = 0; i < end; ++i) slots += isDigitSlot(p.tmpl[i]) ? 1 : 0;
    // A minus sign takes up a digit slot; parentheses are put around the template and take none.
    const int need = static_cast<int>(intDigits.size()) + (negative && !p.has('(') ? 1 : 0);
    // A number that does not fit shows stars rather than lost digits: 12345 in "9,999" gives
    // "*****".
    if (need > slots || trimmed.find('*') != std::string::npos) {
      for (char& c : out)
        if (isDigitSlot(c) || c == ',') c = '*';
    } else {
      int k = static_cast<int>(intDigits.size()) - 1;
      bool signPlaced = !negative || p.has('(');
      // Filling from the right lines the last digit up with the point. In "99,999", 1234 gives "
      // 1,234" and -1234 gives "-1,234", the sign going into the first slot left of the digits.
      for (std::size_t i = end; i-- > 0;) {
        const char t = p.tmpl[i];
        if (isDigitSlot(t)) {
          if (k >= 0) out[i] = intDigits[static_cast<std::size_t>(k--)];
          else if (!signPlaced) { out[i] = '-'; signPlaced = true; }
          else out[i] = (t == '*' || t == '$') ? t : ' ';
        } else if (t == ',') {
          // With no digits left, the comma turns into the fill of the slot before it, so 12 in
          // "**,***" gives "****12".
          out[i] = k >= 0 ? ',' : (i > 0 && (p.tmpl[i - 1] == '*' || p.tmpl[i - 1] == '$') ? p.tmpl[i - 1] : ' ');
        }
      }
      if (dot != std::string::npos) {
        std::size_t f = 0;
        for (std::size_t i = dot + 1; i < p.tmpl.size(); ++i)
          if (isDigitSlot(p.tmpl[i])) out[i] = f < frac.size() ? frac[f++] : '0';
      }
    }
    if (negative && p.has('(')) out = "(" + out + ")";
  }
  // Blanking keeps the length, so columns still line up.
  if (p.has('Z') && x == 0.0) out.assign(out.size(), ' ');
  // Point and comma are swapped in one pass, which keeps a changed character from being changed
  // back: "1,234.50" becomes "1.234,50". It runs after the filling, so the template itself is
  // always written with "." as its decimal point.
  if (p.has('E'))
    for (char& c : out) c = c == '.' ? ',' : c == ',' ? '.' : c;
  if (p.has('B')) {
    const std::size_t i = out.find_first_not_of(' ');
    const std::size_t n = out.size();
    out = i == std::string::npos ? std::string() : out.substr(i);
    // The blanks removed on the left are added again on the right, so the length stays the same.
    out.resize(n, ' ');
  }
  // The suffixes come last and lengthen the result beyond the template. They look at x itself, not
  // at the rounded digits.
  if (p.has('C') && x > 0) out += " CR";
  if (p.has('X') && x < 0) out += " DB";
  return out;
}

bool fnTransform(std::span<Value> a, Value& out) {
  const Value& v = argAt(a, 0);
  if (!(argAt(a, 1).isString() || argAt(a, 1).isNil())) return argError(1122, "TRANSFORM", out, a);
  const Picture p = parsePicture(argAt(a, 1).asString());
  if (p.tmpl.size() > 4096) return argError(1122, "TRANSFORM", out, a);
  switch (v.type()) {
    case ItemType::kCharacter:
    case ItemType::kMemo: setString(out, transformString(v.asString(), p)); return true;
    case ItemType::kInteger:
    case ItemType::kDouble: setString(out, transformNumber(v, p)); return true;
    case ItemType::kCurrency: setString(out, transformNumber(v, p)); return true;
    // The picture has no effect on dates and date-times.
    case ItemType::kDate: setString(out, dateToText(v.asDate())); return true;
    case ItemType::kDateTime: setString(out, displayString(v)); return true;
    case ItemType::kLogical: {
      // A template that starts with Y, in either case, selects Y and N in place of T and F.
      const bool yn = !p.tmpl.empty() && upperChar(p.tmpl[0]) == 'Y';
      setString(out, v.asLogical() ? (yn ? "Y" : "T") : (yn ? "N" : "F"));
      return true;
    }
    default: return argError(1122, "TRANSFORM", out, a);
  }
}

const LibEntry kEntries[] = {{"TRANSFORM", fnTransform, false}};

}  // namespace

std::span<const LibEntry> transformLibrary() { return kEntries; }

}  // namespace orb::expr::detail

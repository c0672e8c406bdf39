/*
 * Tests the raw bytes of a table's records against their field types and describes what does not
 * fit, without changing the table. checkRecords has scanRecords deliver each record, tests its
 * deletion byte and cuts out one slice per field. valueDamage picks the text test for the field's
 * type and returns a message, or an empty string for a sound value. The messages gather in a list
 * that stops growing at the limit, after which further damage is only counted.
 */
#include "driver/record_check.h"

#include <string_view>

#include "driver/dbf_format.h"
#include "driver/table_access.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::driver {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// True for empty text too, so callers must rule that out where it matters.
bool digitsOnly(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Blanks, or a sign, digits and at most one point; a field of stars is how
// some writers mark a number too wide for it.
bool isNumberText(std::string_view s) {
  s = trimmed(s);
  if (s.empty() || s.find_first_not_of('*') == std::string_view::npos) return true;
  if (s.front() == '-' || s.front() == '+') s.remove_prefix(1);
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view part = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  // One side of the point may be empty, not both: "5." and ".5" pass, "." does not. A second point
  // fails as a non-digit: "1.2.3" leaves "2.3" after the first.
  return (!whole.empty() || !part.empty()) && digitsOnly(whole) && digitsOnly(part);
}

// Blanks, zeros (an empty date of some writers), or a real calendar date.
bool isDateText(std::string_view s) {
  if (s.size() != 8) return false;
  if (trimmed(s).empty() || s == "00000000") return true;
  return digitsOnly(s) && julianFromDigits(s) != 0;
}

bool isLogicalByte(char c) { return std::string_view("TtFfYyNn? ").find(c) != std::string_view::npos; }

std::string shown(std::string_view s) {
  std::string out;
  // Unprintable bytes become ?, which keeps each message on one readable line.
  for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return "\"" + out + "\"";
}

// What is wrong with the value of field f in `bytes`, or "".
std::string valueDamage(const FieldInfo& f, std::string_view bytes) {
  switch (f.type) {
    case kFieldNumeric:
    case kFieldInteger:
      return isNumberText(bytes) ? "" : shown(bytes) + " is no number";
    case kFieldFloatBase:
      // This type is tested as text only with subtype F; other subtypes pass unread.
      return f.subType != 'F' || isNumberText(bytes) ? "" : shown(bytes) + " is no number";
    case kFieldDate:
      return isDateText(bytes) ? "" : shown(bytes) + " is no date";
    case kFieldLogical:
      return bytes.empty() || isLogicalByte(bytes[0]) ? "" : shown(bytes) + " is no logical value";
    default:
      return "";
  }
}

}  // namespace

std::vector<std::string> checkRecords(WorkArea* a, std::size_t limit) {
  std::vector<std::string> faults;
  std::size_t more = 0;
  auto fault = [&](std::string line) {
    // With 25 faults and a limit of 20, the list gets 20 lines and a last one counting 5.
    if (faults.size() < limit) faults.push_back(std::move(line));
    else ++more;
  };
  (void)scanRecords(a, false, [&](std::uint32_t r, const std::uint8_t* rec) {
    const char mark = static_cast<char>(rec[0]);
    if (mark != kLive && mark != kDeletedPlain && mark != kLiveEnciphered && mark != kDeletedEnciphered)
      fault("record " + std::to_string(r) + ": deletion byte " + shown(std::string_view(&mark, 1)) +
            " is neither blank nor *");
    for (std::uint32_t i = 0; i < a->fieldCount; ++i) {
      const FieldInfo& f = a->fields[i];
      const std::uint32_t at = a->fieldOffsets[i];
      // The slice would run past the record's bytes: offset 30 and width 10 do not fit a length of
      // 36.
      if (at + f.width > a->recordLength) break;
      const std::string damage = valueDamage(f, std::string_view(reinterpret_cast<const char*>(rec) + at, f.width));
      if (!damage.empty()) fault("record " + std::to_string(r) + " " + f.name + ": " + damage);
    }
    // Damage never stops the scan; later records are still tested.
    return true;
  });
  if (more) faults.push_back("... and " + std::to_string(more) + " more damaged values");
  return faults;
}

}  // namespace orb::driver

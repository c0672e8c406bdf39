/*
 * Parses the text of a condition into a single comparison of a field with a number, then evaluates
 * that comparison straight from record bytes. A cursor scans the text left to right, the relation
 * is turned so that the field stands on the left, and the field is then looked up in the area and
 * checked against the compiled block. Any mismatch returns a default RecordTest, whose usable flag
 * is false. Only a usable result carries the offset, width and value that holds relies on.
 */
#include "host/expr/record_test.h"

#include <cctype>
#include <string>

#include "host/core/number_format.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "host/rdd/field_view.h"

namespace orb::expr {
namespace {

// The scans skip leading blanks and move i past what they accept. A failed number scan may leave i
// partway through, so the caller must restore it before trying another form.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  void space() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
  std::string name() {
    space();
    std::size_t b = i;
    if (i < s.size() && (std::isalpha(static_cast<unsigned char>(s[i])) || s[i] == '_'))
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    return upper(s.substr(b, i - b));
  }
  // [-]digits[.digits], not followed by a name character or a point.
  bool number(double& v) {
    space();
    std::size_t b = i;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == digits) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      std::size_t frac = i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i == frac) return false;
    }
    // Rejects 12AB or 1.2.3 outright instead of taking the leading part as the number.
    if (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '_')) return false;
    v = parseNumber(s.substr(b, i - b));
    return true;
  }
  bool relation(RecordTest::Relation& r) {
    space();
    struct Form {
      const char* text;
      RecordTest::Relation r;
    };
    // Order matters: two-character forms precede their one-character prefixes. If < came first, <=
    // 5 would match < and leave = where a number must follow.
    static const Form forms[] = {{"==", RecordTest::kEqual},    {"!=", RecordTest::kNotEqual},
                                 {"<>", RecordTest::kNotEqual}, {"<=", RecordTest::kLessEqual},
                                 {">=", RecordTest::kGreaterEqual}, {"#", RecordTest::kNotEqual},
                                 {"=", RecordTest::kEqual},     {"<", RecordTest::kLess},
                                 {">", RecordTest::kGreater}};
    for (const Form& f : forms) {
      const std::string_view t(f.text);
      if (s.substr(i, t.size()) == t) {
        i += t.size();
        r = f.r;
        return true;
      }
    }
    return false;
  }
  bool atEnd() {
    space();
    return i == s.size();
  }
};

// Swaps the sides, not the truth: 5 < AGE means AGE > 5, so less becomes greater, while equality
// and inequality read the same either way.
RecordTest::Relation mirrored(RecordTest::Relation r) {
  switch (r) {
    case RecordTest::kLess: return RecordTest::kGreater;
    case RecordTest::kLessEqual: return RecordTest::kGreaterEqual;
    case RecordTest::kGreater: return RecordTest::kLess;
    case RecordTest::kGreaterEqual: return RecordTest::kLessEqual;
    default: return r;
  }
}

}  // namespace

bool RecordTest::holds(const std::uint8_t* record) const {
  const double x = parseNumber(std::string_view(reinterpret_cast<const char*>(record) + offset, width));
  switch (relation) {
    case kEqual: return x == value;
    case kNotEqual: return x != value;
    case kLess: return x < value;
    case kLessEqual: return x <= value;
    case kGreater: return x > value;
    case kGreaterEqual: return x >= value;
  }
  return false;
}

RecordTest recogniseRecordTest(const WorkArea* a, std::string_view text, const Value& block) {
  RecordTest t;
  Cursor c{text};
  std::string field;
  const std::size_t start = c.i;
  if (c.number(t.value)) {
    if (!c.relation(t.relation)) return {};
    t.relation = mirrored(t.relation);
    field = c.name();
  } else {
    c.i = start;
    field = c.name();
    if (field.empty() || !c.relation(t.relation) || !c.number(t.value)) return {};
  }
  if (field.empty() || !c.atEnd()) return {};
  for (std::uint16_t f = 0; f < a->fieldCount && f < a->fields.size(); ++f) {
    const FieldInfo& fi = a->fields[f];
    // Stored names count only up to ten characters, while the name from the text is compared
    // whole.
    if (!equalsIgnoreCase(std::string_view(fi.name).substr(0, 10), field)) continue;
    // (A field that may be null is null by a bit outside its bytes.)
    const bool number = (fi.type == kFieldNumeric || fi.type == kFieldInteger ||
                         (fi.type == kFieldFloatBase && fi.subType == 'F')) &&
                        !(fi.flags & kFieldFlagNullable);
    // The compiled block must read this field of this area and nothing else.
    if (!number || fieldDependencies(block) != std::vector<std::uint16_t>{f}) return {};
    if (!fieldOffset(a, f, &t.offset)) return {};
    t.width = fi.width;
    // Widened before adding: offset 65000 and width 1000 give 66000, which 16 bits would wrap to
    // 464.
    t.recordEnd = std::uint32_t{t.offset} + t.width;
    t.usable = true;
    return t;
  }
  return {};
}

}  // namespace orb::expr

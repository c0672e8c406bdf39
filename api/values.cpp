// The value classes of the public headers: Datum, Record, Schema, Plan,
// CheckReport.
#include <cmath>
#include <cstdio>
#include <utility>

#include "host/core/text.h"
#include "orb/datum.h"
#include "orb/query.h"
#include "orb/record.h"
#include "orb/schema.h"
#include "orb/table.h"

namespace orb {
namespace {

// Fallbacks that the accessors below return by reference when there is nothing to refer to, such
// as an index past the end or a datum of another type. They live for the whole program, so such a
// reference never dangles.
const std::string kEmpty;
const Datum kNull;

bool sameName(std::string_view a, std::string_view b) { return equalsIgnoreCase(a, b); }

}  // namespace

// ---- Datum ----

Datum Datum::Text(std::string_view text) {
  Datum d;
  d.type_ = Type::kText;
  d.text_ = std::string(text);
  return d;
}

// A negative `decimals` asks for the count to be worked out from the value; zero or more is stored
// as given. The count affects how ToString prints the number, not the number itself.
Datum Datum::Number(double value, int decimals) {
  Datum d;
  d.type_ = Type::kNumber;
  d.number_ = value;
  if (decimals < 0) {
    // As many decimals as the value needs, up to 9.
    decimals = 0;
    // Multiplies by ten until the scaled value is within a relative 1e-9 of a whole number. For
    // 0.125 the steps are 1.25, 12.5 and 125, which gives 3 decimals. The tolerance absorbs binary
    // rounding, so 0.1 + 0.2 stops at 1 decimal instead of running on to 9. A NaN or infinity
    // fails the comparison at once and gets 0.
    for (double scaled = value; decimals < 9 && std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, std::fabs(scaled)); ++decimals)
      scaled *= 10;
  }
  d.decimals_ = decimals;
  return d;
}

Datum Datum::Date(int year, int month, int day) { return DateFromDayNumber(julianFromYmd(year, month, day)); }

Datum Datum::DateFromDayNumber(std::int32_t day_number) {
  Datum d;
  // A day number of zero or below yields the default datum, the same state as kNull, instead of a
  // date. Date() goes through here too, so the same holds for whatever its conversion returns.
  if (day_number <= 0) return d;
  d.type_ = Type::kDate;
  d.day_ = day_number;
  return d;
}

Datum Datum::Logical(bool value) {
  Datum d;
  d.type_ = Type::kLogical;
  // The truth value shares the day field with dates, which is why operator== can compare both
  // types in one case.
  d.day_ = value ? 1 : 0;
  return d;
}

Datum Datum::Array() {
  Datum d;
  d.type_ = Type::kArray;
  return d;
}

Datum Datum::Currency(std::int64_t ticks) {
  Datum d;
  d.type_ = Type::kCurrency;
  d.ticks_ = ticks;
  return d;
}

Datum Datum::DateTime(std::int32_t day_number, std::int32_t ms) {
  Datum d;
  if (day_number <= 0) return d;
  d.type_ = Type::kDateTime;
  d.day_ = day_number;
  // Clamps the milliseconds into one day, 0 to 86399999, without carrying over: 86400000 becomes
  // the last millisecond of the same day, not midnight of the next.
  d.ticks_ = ms < 0 ? 0 : ms >= 86400000 ? 86399999 : ms;
  return d;
}

const char* Datum::type_name() const {
  switch (type_) {
    case Type::kNull: return "null";
    case Type::kText: return "text";
    case Type::kNumber: return "number";
    case Type::kDate: return "date";
    case Type::kLogical: return "logical";
    case Type::kArray: return "array";
    case Type::kCurrency: return "currency";
    case Type::kDateTime: return "date-time";
  }
  return "null";
}

const std::string& Datum::text() const { return type_ == Type::kText ? text_ : kEmpty; }

// Any of the pointers may be null. The others are written even when the result is false, and a
// datum that isn't a plain date gives zeros. A date-time counts as another type here and returns
// false.
bool Datum::GetDate(int* year, int* month, int* day) const {
  int y = 0, m = 0, d = 0;
  const bool ok = type_ == Type::kDate && ymdFromJulian(day_, y, m, d);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
  return ok;
}

const Datum& Datum::at(std::size_t i) const { return i < size() ? items_[i] : kNull; }

// On anything but an array the element is dropped without notice. Returning the datum itself lets
// calls be chained.
Datum& Datum::Append(Datum element) {
  if (type_ == Type::kArray) items_.push_back(std::move(element));
  return *this;
}

std::string Datum::ToString() const {
  switch (type_) {
    case Type::kNull: return "NIL";
    case Type::kText: return "'" + text_ + "'";
    case Type::kNumber: {
      char buf[64];
      // Prints with the stored decimals, so Number(2.5) gives "2.5" while Number(2.5, 2) gives
      // "2.50".
      std::snprintf(buf, sizeof buf, "%.*f", decimals_, number_);
      return buf;
    }
    case Type::kDate: {
      int y, m, d;
      GetDate(&y, &m, &d);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      return buf;
    }
    case Type::kLogical: return day_ ? ".T." : ".F.";
    case Type::kCurrency: return currencyText(ticks_);
    case Type::kDateTime: return isoDateTime(day_, static_cast<std::int32_t>(ticks_));
    case Type::kArray: {
      std::string s = "{";
      // Recurses into each element, so nested arrays print as nested braces; an empty array gives
      // "{}".
      for (std::size_t i = 0; i < items_.size(); ++i) s += (i ? ", " : "") + items_[i].ToString();
      return s + "}";
    }
  }
  return "NIL";
}

// The types must match first, so a date never equals a date-time on the same day. Numbers compare
// exactly and their decimals are ignored: Number(2.5, 1) equals Number(2.5, 2). Arrays compare
// element by element through this same operator.
bool Datum::operator==(const Datum& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::kNull: return true;
    case Type::kText: return text_ == o.text_;
    case Type::kNumber: return number_ == o.number_;
    case Type::kDate:
    case Type::kLogical: return day_ == o.day_;
    case Type::kArray: return items_ == o.items_;
    case Type::kCurrency: return ticks_ == o.ticks_;
    case Type::kDateTime: return day_ == o.day_ && ticks_ == o.ticks_;
  }
  return false;
}

// ---- Record ----

struct Record::Rep {
  std::uint32_t recno = 0;
  bool deleted = false;
  std::string table;  // for messages; "" for a record being built
  // `names` and `values` run in parallel: index i in both is one field. Whatever grows or clears
  // one must do the same to the other, as Set, Add and Reset do.
  std::vector<std::string> names;
  std::vector<Datum> values;
  std::string raw;  // the stored bytes of a record read

  // Returns the first match, or names.size() when there is none; callers test for that value. With
  // duplicate names the later ones can be reached only by position.
  std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (sameName(names[i], name)) return i;
    return names.size();
  }
  Status missing(std::string_view name) const {
    return Status(Status::Code::kNotFound, "no field " + upper(name) +
                                               (table.empty() ? std::string(" in the record") : " in table " + table));
  }
};

Record::Record() : rep_(std::make_unique<Rep>()) {}
Record::Record(const Record& o) : rep_(std::make_unique<Rep>(*o.rep_)) {}
Record& Record::operator=(const Record& o) {
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}
// The source gets a fresh Rep because the other methods dereference rep_ without a null check; a
// moved-from record is thus empty but still usable.
Record::Record(Record&& o) noexcept : rep_(std::move(o.rep_)) { o.rep_ = std::make_unique<Rep>(); }
Record& Record::operator=(Record&& o) noexcept {
  // Swapping leaves both records with a valid Rep. The source then holds this record's former
  // contents until it is overwritten or destroyed.
  std::swap(rep_, o.rep_);
  return *this;
}
// Defined here, where Rep is a complete type, since unique_ptr needs that to delete it. The same
// goes for the other destructors below.
Record::~Record() = default;

std::uint32_t Record::recno() const { return rep_->recno; }
bool Record::deleted() const { return rep_->deleted; }
std::size_t Record::size() const { return rep_->names.size(); }
const std::string& Record::name(std::size_t i) const { return i < size() ? rep_->names[i] : kEmpty; }
const Datum& Record::value(std::size_t i) const { return i < size() ? rep_->values[i] : kNull; }

// On failure `out` is left untouched and the status names the field, plus the table if one is set.
Status Record::Get(std::string_view field, Datum* out) const {
  const std::size_t i = rep_->find(field);
  if (i == size()) return rep_->missing(field);
  *out = rep_->values[i];
  return Status();
}

Status Record::Get(std::size_t position, Datum* out) const {
  if (position >= size())
    return Status(Status::Code::kNotFound, "no field at position " + std::to_string(position) +
                                               (rep_->table.empty() ? std::string() : " in table " + rep_->table) +
                                               " (it has " + std::to_string(size()) + ")");
  *out = rep_->values[position];
  return Status();
}

namespace {

// The value of `field` when it has the type wanted; else the status naming it.
Status typed(const Record& r, std::string_view field, Datum::Type want, const char* word, Datum* d) {
  if (Status s = r.Get(field, d); !s.ok()) return s;
  if (d->type() == want) return Status();
  return Status(Status::Code::kTypeMismatch,
                "field " + upper(field) + " holds " + d->type_name() + ", not " + word);
}

}  // namespace

Status Record::GetText(std::string_view field, std::string* out) const {
  Datum d;
  Status s = typed(*this, field, Datum::Type::kText, "text", &d);
  if (s.ok()) *out = d.text();
  return s;
}

Status Record::GetNumber(std::string_view field, double* out) const {
  Datum d;
  Status s = typed(*this, field, Datum::Type::kNumber, "a number", &d);
  if (s.ok()) *out = d.number();
  return s;
}

Status Record::GetInteger(std::string_view field, std::int64_t* out) const {
  Datum d;
  Status s = typed(*this, field, Datum::Type::kNumber, "a number", &d);
  if (s.ok()) *out = d.integer();
  return s;
}

Status Record::GetDate(std::string_view field, int* year, int* month, int* day) const {
  Datum d;
  Status s = typed(*this, field, Datum::Type::kDate, "a date", &d);
  if (s.ok()) d.GetDate(year, month, day);
  return s;
}

Status Record::GetLogical(std::string_view field, bool* out) const {
  Datum d;
  Status s = typed(*this, field, Datum::Type::kLogical, "a logical", &d);
  if (s.ok()) *out = d.logical();
  return s;
}

// Replaces the value in place when the name is already there, keeping its position and spelling;
// otherwise appends the field under its upper-cased name.
Record& Record::Set(std::string_view field, Datum value) {
  const std::size_t i = rep_->find(field);
  if (i < size()) {
    rep_->values[i] = std::move(value);
  } else {
    rep_->names.push_back(upper(field));
    rep_->values.push_back(std::move(value));
  }
  return *this;
}

// Empties the record for refilling, so it has to come before SetRaw and Add. Clearing the vectors
// keeps their capacity, which spares allocations when one record is reused for many rows.
// References and views obtained earlier become invalid.
void Record::Reset(std::uint32_t recno, bool deleted, std::string_view table) {
  rep_->recno = recno;
  rep_->deleted = deleted;
  rep_->table = std::string(table);
  rep_->names.clear();
  rep_->values.clear();
  rep_->raw.clear();
}

// The view points into the record's own buffer and holds only until SetRaw, Reset or an assignment
// changes it.
std::string_view Record::raw() const { return rep_->raw; }
void Record::SetRaw(std::string_view bytes) { rep_->raw.assign(bytes); }

// Unlike Set, this does no lookup and keeps the name as given, so filling a record doesn't search
// the earlier names for each field. The caller has to avoid duplicates.
void Record::Add(std::string_view field, Datum value) {
  rep_->names.emplace_back(field);
  rep_->values.push_back(std::move(value));
}

// ---- Schema ----

struct Schema::Rep {
  std::vector<FieldDef> fields;
};

Schema::Schema() : rep_(std::make_unique<Rep>()) {}
Schema::Schema(const Schema& o) : rep_(std::make_unique<Rep>(*o.rep_)) {}
Schema& Schema::operator=(const Schema& o) {
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}
Schema::~Schema() = default;

// Stores the definition as given, without checking the type, the width or a repeated name. Fields
// keep the order in which they were added.
Schema& Schema::Add(std::string_view name, char type, std::uint16_t width, std::uint16_t decimals) {
  rep_->fields.push_back(FieldDef{std::string(name), type, width, decimals});
  return *this;
}

std::size_t Schema::size() const { return rep_->fields.size(); }
// An index past the end throws std::out_of_range, unlike Record::name and Record::value, which
// return a fallback.
const FieldDef& Schema::field(std::size_t i) const { return rep_->fields.at(i); }

// ---- Plan ----

struct Plan::Rep {
  Level level = Level::kNone;
  std::vector<Term> terms;
  std::string remainder;
  std::uint32_t bitmapRecords = 0;
};

Plan::Plan() : rep_(std::make_unique<Rep>()) {}
Plan::Plan(const Plan& o) : rep_(std::make_unique<Rep>(*o.rep_)) {}
Plan& Plan::operator=(const Plan& o) {
  if (this != &o) *rep_ = *o.rep_;
  return *this;
}
Plan::~Plan() = default;

Plan::Level Plan::level() const { return rep_->level; }
const char* Plan::level_name() const {
  switch (rep_->level) {
    case Level::kFull: return "full";
    case Level::kPartial: return "partial";
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case Level::kNone: break;
  }
  return "none";
}
std::size_t Plan::term_count() const { return rep_->terms.size(); }
const Plan::Term& Plan::term(std::size_t i) const { return rep_->terms.at(i); }
const std::string& Plan::remainder() const { return rep_->remainder; }
std::uint32_t Plan::bitmap_records() const { return rep_->bitmapRecords; }

std::string Plan::ToString() const {
  std::string s = std::string("optimization: ") + level_name() + "\n";
  // One line per term. "(superset)" is added only to a term that has a tag but isn't exact;
  // without a tag the line says "no tag", whatever `exact` holds.
  for (const Term& t : rep_->terms)
    s += "  term " + t.text + ": " + (t.tag.empty() ? std::string("no tag") : "tag " + t.tag + (t.exact ? "" : " (superset)")) + "\n";
  s += "  remainder: " + (rep_->remainder.empty() ? std::string("none") : rep_->remainder) + "\n";
  s += "  bitmap: " + std::to_string(rep_->bitmapRecords) + " records\n";
  return s;
}

// Starts the plan over and drops the old terms, so it must be called before AddTerm; calling it
// afterwards would lose them.
void Plan::Set(Level level, std::string_view remainder, std::uint32_t bitmap_records) {
  rep_->level = level;
  rep_->remainder = std::string(remainder);
  rep_->bitmapRecords = bitmap_records;
  rep_->terms.clear();
}

void Plan::AddTerm(Term term) { rep_->terms.push_back(std::move(term)); }

// ---- CheckReport ----

struct CheckReport::Rep {
  std::vector<std::string> faults;
};

CheckReport::CheckReport() : rep_(std::make_unique<Rep>()) {}
CheckReport::~CheckReport() = default;
std::size_t CheckReport::fault_count() const { return rep_->faults.size(); }
const std::string& CheckReport::fault(std::size_t i) const { return rep_->faults.at(i); }
// Drops the collected faults so that the same report can be filled again; Add then appends in call
// order.
void CheckReport::Clear() { rep_->faults.clear(); }
void CheckReport::Add(std::string fault) { rep_->faults.push_back(std::move(fault)); }

}  // namespace orb

// orbtool alter TABLE --add DEF --drop NAME --rename OLD=NEW --retype DEF:
// changes the fields of a table and keeps its records and memo values. The
// new table is written beside the old one and takes its place in one step
// (a kill leaves the old table or the new one); the tags are rebuilt after.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <map>
#include <set>

#include "driver/dbf_format.h"
#include "driver/table_rewrite.h"
#include "host/api/api.h"
#include "host/core/number_format.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/field_definition.h"

namespace orb::tool {
namespace {

// Declared ahead because kCommand stores its address, while run itself needs kCommand for its
// usage errors.
int run(const Args& args);

// The order of changes promised in the help text is the order of the loops in planFields, and the
// conversions it lists are those of convertible and convertValue; change them together.
const Command kCommand{
    "alter",
    "alter TABLE [--add DEF] [--drop NAME] [--rename OLD=NEW] [--retype DEF] [--force]",
    "add, drop, rename or retype fields, keeping the records",
    nullptr,
    {{"--add", "NAME:TYPE[:LEN[:DEC]]", "add a field (blank in every record)", true},
     {"--drop", "NAME", "drop a field", true},
     {"--rename", "OLD=NEW", "rename a field", true},
     {"--retype", "NAME:TYPE[:LEN[:DEC]]", "give a field a new type or length; each value is converted", true},
     {"--force", "", "drop the tags whose key or condition names a dropped, renamed or retyped field"}},
    {},
    1,
    1,
    "Field definitions are those of create. The changes are made in this order:\n"
    "drops, renames, retypes, then the added fields at the end.\n"
    "A retype converts every value: C to N or F takes a number's text, C to D\n"
    "YYYYMMDD or YYYY-MM-DD, C to L one of T F Y N; N, F, D and L to C take the\n"
    "value's text (a date as YYYYMMDD); N and F take each other. Blank stays\n"
    "blank. A value the new field cannot hold stops the alter before anything\n"
    "changes, naming its record and field. Memo fields keep their values but\n"
    "are not retyped; a memo field is added only to a table with a memo file.\n"
    "A dropped memo field leaves its blocks in the memo file unreferenced:\n"
    "memo-pack gives the room back.\n"
    "A tag whose key or condition names a dropped or renamed field, or one\n"
    "retyped to another type, is named and the alter refused; --force drops\n"
    "such tags. The other tags are rebuilt.\n"
    "The table is opened exclusively. The new table is written beside it and\n"
    "takes its place in one step; the code page, version byte and memo file\n"
    "are kept. Visual FoxPro tables are not altered.\n",
    "alter people --add EMAIL:C:40 --rename AGE=YEARS\n"
    "  orbtool alter people --retype ZIP:C:10 --drop NOTES --force",
    run};

// One field of the new table and where its bytes come from.
struct NewField {
  // The field as the new header will describe it: a rename changes its name alone, a retype
  // replaces it whole.
  FieldInfo info;
  // Refers to the old table's field list, so it stays right when a drop shifts the entries of the
  // new list.
  int from = -1;         // the old field's index, or -1 for an added field
  // While this is false the bytes are copied as they are over info.width, so the old and new
  // widths must be equal.
  bool convert = false;  // retyped: the value is converted
};

char letter(const FieldInfo& f) { return driver::typeLetter(f); }

// Strips spaces alone, at both ends; a blank field comes back empty, which convertValue relies on
// to recognize it.
std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Takes an optional sign, then digits with at most one point. "-5", ".5" and "5." pass; "", "-",
// "1e5" and "1 2" do not.
bool isNumberText(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// Whether a field of type `from` may be retyped to `to`.
bool convertible(char from, char to) {
  // Tested before the equal-type rule below, so that even M to M is refused. Equal types are
  // otherwise allowed because a retype may change just the length or the decimals.
  if (from == 'M' || to == 'M') return false;
  if (from == to || from == 'C' || to == 'C') return true;
  return (from == 'N' || from == 'F') && (to == 'N' || to == 'F');
}

// Converts `in` (the old field's stored text) into `out` (the new field's
// width): "" or why the value does not fit.
std::string convertValue(const FieldInfo& of, std::string_view in, const FieldInfo& nf, char* out) {
  const char from = letter(of), to = letter(nf);
  // The field is blanked first: a blank value can then return at once, and a value shorter than
  // the field is padded on the right.
  std::memset(out, ' ', nf.width);
  // Character text keeps its leading spaces but loses the trailing ones, so padding does not count
  // against a shorter field: "AB" stored in C:10 fits C:4. Other types lose the spaces on both
  // sides, so a number stored as "   30" becomes "30" in a character field.
  const std::string text = from == 'C' ? std::string(in.substr(0, in.find_last_not_of(' ') + 1)) : trimmed(in);
  if (trimmed(text).empty()) return "";
  std::string value;
  if (to == 'C') {
    value = from == 'L' ? std::string(1, std::strchr("TtYy", text[0]) ? 'T' : 'F') : text;
    if (value.size() > nf.width)
      return "\"" + value + "\" is " + std::to_string(value.size()) + " characters, the field " +
             std::to_string(nf.width);
  } else if (to == 'N' || to == 'F') {
    const std::string t = trimmed(text);
    if (!isNumberText(t)) return "\"" + t + "\" is not a number";
    // A number too large for the field is formatted with a leading star and reported: 1000 into
    // N:3 gives "1000 does not fit in 3.0".
    value = formatNumber(parseNumber(t), nf.width, nf.decimals);
    if (!value.empty() && value[0] == '*') return t + " does not fit in " + std::to_string(nf.width) + "." +
                                                      std::to_string(nf.decimals);
  } else if (to == 'D') {
    std::string t = trimmed(text);
    // Drops the dashes, so 1985-03-04 becomes 19850304 and both forms go through the same check.
    if (t.size() == 10 && t[4] == '-' && t[7] == '-') t = t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2);
    bool digits = t.size() == 8;
    for (char c : t) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    // Eight digits are not enough: they must also survive the way to a day number and back
    // unchanged, which refuses digits that would turn into another date.
    if (!digits || julianFromDigits(t) == 0 || digitsFromJulian(julianFromDigits(t)) != t)
      return "\"" + trimmed(text) + "\" is not a date (YYYYMMDD or YYYY-MM-DD)";
    value = t;
  } else {  // L
    const std::string t = trimmed(text);
    if (t.size() != 1 || !std::strchr("TtFfYyNn", t[0])) return "\"" + t + "\" is not T, F, Y or N";
    // Y and N are stored as T and F, so the new field holds one spelling of each value.
    value = std::strchr("TtYy", t[0]) ? "T" : "F";
  }
  std::memcpy(out, value.data(), std::min<std::size_t>(value.size(), nf.width));
  return "";
}

// Fills `out` (a new record, deletion byte set) from `in` (an old one).
// "" or why a converted value does not fit, naming the field.
std::string reshapeRecord(const WorkArea* a, const std::vector<NewField>& fields, const std::uint8_t* in,
                          std::uint8_t* out) {
  std::string problem;
  // The new record's first byte is the deletion byte, which this function does not write. From
  // there the target position is the running sum of the new widths, while the source position
  // comes from the old offsets: with NAME:C:10 dropped, a following AGE moves from offset 11 to
  // offset 1.
  std::size_t at = 1;
  for (const NewField& f : fields) {
    char* to = reinterpret_cast<char*>(out + at);
    if (f.from < 0) {
      std::memset(to, ' ', f.info.width);
    } else {
      const FieldInfo& of = a->fields[static_cast<std::size_t>(f.from)];
      const std::uint8_t* src = in + a->fieldOffsets[static_cast<std::size_t>(f.from)];
      if (!f.convert) {
        // A memo field takes this path too, so its reference to the memo file is carried over
        // unchanged and the memo values need no rewriting.
        std::memcpy(to, src, f.info.width);
      } else if (std::string why = convertValue(of, {reinterpret_cast<const char*>(src), of.width}, f.info, to);
                 !why.empty() && problem.empty()) {
        // The first problem is kept and the remaining fields are still filled. The message uses
        // the old field name, the one the table still has if the alter stops.
        problem = "value of " + of.name + ": " + why;
      }
    }
    at += f.info.width;
  }
  return problem;
}

// The field names an expression's text uses (upper case): its words that
// are outside quotes and not followed by "(".
std::set<std::string> namesIn(const std::string& text) {
  // For UPPER(NAME)+"AGE" the set holds NAME alone: UPPER is followed by a parenthesis and AGE is
  // inside quotes. Operator words such as the AND of .AND. are collected too; run reacts only to
  // names that are in gone.
  std::set<std::string> names;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A string that is never closed ends the scan, as nothing after its opening quote can be
      // told apart from text.
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string::npos ? text.size() : close + 1;
    } else if (c == '[') {
      const std::size_t close = text.find(']', i + 1);
      i = close == std::string::npos ? text.size() : close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t e = i;
      while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
      std::size_t next = e;
      while (next < text.size() && text[next] == ' ') ++next;
      // Spaces before the parenthesis are skipped, so STR (AGE) still counts STR as a function.
      if (next >= text.size() || text[next] != '(') names.insert(upper(text.substr(i, e - i)));
      i = e;
    } else {
      ++i;
    }
  }
  return names;
}

// Compares names exactly, so callers pass them in upper case or as parseField returned them.
int findField(const std::vector<NewField>& fields, const std::string& name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].info.name == name) return static_cast<int>(i);
  return -1;
}

// The new field list from the table's and the options; nullopt after a
// message (exit code in *rc).
std::optional<std::vector<NewField>> planFields(const Args& args, const WorkArea* a, const std::string& table,
                                                std::map<std::string, std::string>& gone, int* rc) {
  std::vector<NewField> fields;
  // Starts as a plain copy of the old table; each loop below works on the list the loops before it
  // left.
  for (std::uint16_t i = 0; i < a->fieldCount; ++i) fields.push_back({a->fields[i], i, false});
  const auto missing = [&](const std::string& name) {
    *rc = notFound("no field " + name + " in table " + table);
    return std::nullopt;
  };
  const auto usage = [&](const std::string& message) {
    *rc = usageError(kCommand, message);
    return std::nullopt;
  };
  // Drops come first, which frees their names: --drop A --rename B=A is accepted. The name A stays
  // in gone all the same, because a tag over A meant the old field.
  for (const std::string& d : args.all("--drop")) {
    const int i = findField(fields, upper(d));
    if (i < 0) return missing(upper(d));
    gone[fields[static_cast<std::size_t>(i)].info.name] = "dropped";
    fields.erase(fields.begin() + i);
  }
  for (const std::string& r : args.all("--rename")) {
    const std::size_t eq = r.find('=');
    if (eq == std::string::npos) return usage("bad --rename " + r + " (expected OLD=NEW)");
    const std::string from = upper(r.substr(0, eq)), to = upper(r.substr(eq + 1));
    const int i = findField(fields, from);
    if (i < 0) return missing(from);
    // A throwaway logical field is parsed just to put the new name through parseField's checks;
    // nothing of probe is kept.
    FieldInfo probe;
    std::string problem;
    if (!parseField(to + ":L", false, false, probe, &problem)) return usage(problem);
    if (findField(fields, to) >= 0) return usage("field " + to + " exists already");
    gone[from] = "renamed to " + to;
    // Only the name changes and convert stays false, so the stored bytes are copied. A later
    // --retype must use this new name.
    fields[static_cast<std::size_t>(i)].info.name = to;
  }
  for (const std::string& d : args.all("--retype")) {
    FieldInfo f;
    std::string problem;
    if (!parseField(d, false, false, f, &problem)) return usage(problem);
    const int i = findField(fields, f.name);
    if (i < 0) return missing(f.name);
    NewField& n = fields[static_cast<std::size_t>(i)];
    if (!convertible(letter(n.info), letter(f)))
      return usage(std::string("a ") + letter(n.info) + " field cannot become " + letter(f) + ": " + d);
    // A key over a field whose type changes would change its own type.
    if (letter(n.info) != letter(f) && !gone.count(f.name))
      gone[f.name] = std::string("retyped from ") + letter(n.info) + " to " + letter(f);
    n.info = f;
    // Set even when the letter stays the same: going from N:3 to N:5 changes the width, and a
    // plain copy would take five bytes from a field of three.
    n.convert = true;
  }
  for (const std::string& d : args.all("--add")) {
    FieldInfo f;
    std::string problem;
    if (!parseField(d, false, false, f, &problem)) return usage(problem);
    if (findField(fields, f.name) >= 0) return usage("field " + f.name + " exists already");
    // The cast is needed because stats takes a non-const area, while this function has the table
    // as const.
    if (letter(f) == 'M' && !memo::stats(const_cast<WorkArea*>(a)).open)
      return usage("table " + table + " has no memo file: a memo field cannot be added");
    fields.push_back({f, -1, false});
  }
  // Checked after the additions, so every old field may be dropped as long as one is added.
  if (fields.empty()) return usage("a table keeps at least one field");
  return fields;
}

// The new header: the old one's first 32 bytes (code page, version and
// index hint kept), then the new descriptors and their end byte.
std::vector<std::uint8_t> newLayout(const WorkArea* a, const std::vector<NewField>& fields) {
  // One header, one descriptor for each field and one end byte: with 32-byte headers and
  // descriptors, three fields take 32 + 96 + 1 = 129 bytes.
  std::vector<std::uint8_t> layout(driver::kHeaderSize + fields.size() * driver::kDescriptorSize + 1, 0);
  std::memcpy(layout.data(), a->header, driver::kHeaderSize);
  // Starts at 1 for the deletion byte that precedes the fields of each record.
  std::uint32_t length = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    driver::encodeDescriptor(fields[i].info, layout.data() + driver::kHeaderSize + i * driver::kDescriptorSize);
    length += fields[i].info.width;
  }
  layout.back() = driver::kDescriptorEnd;
  // Both lengths are written over the ones copied from the old header, since readers find record r
  // at header length + (r - 1) * record length. They are two-byte values, which is why run refuses
  // a record longer than 65535 bytes before it gets here.
  driver::putU16(layout.data() + driver::kHdrHeaderLength, static_cast<std::uint32_t>(layout.size()));
  driver::putU16(layout.data() + driver::kHdrRecordLength, length);
  return layout;
}

// Works in two halves. The first plans the fields, names the affected tags and tries every
// conversion without changing anything; the second drops tags, rewrites the table, opens it again
// and rebuilds the remaining tags. A new reason to refuse belongs in the first half.
int run(const Args& args) {
  const std::string& table = args.positional()[0];
  if (!args.has("--add") && !args.has("--drop") && !args.has("--rename") && !args.has("--retype"))
    return usageError(kCommand, "nothing to change (--add, --drop, --rename or --retype)");
  if (int rc = openTable(table, false, false)) return rc;
  WorkArea* a = db::currentWorkArea();
  // Closes the area before handing the exit code back, so that a refusal can be written as one
  // return.
  const auto stop = [](int rc) {
    (void)db::closeArea();
    return rc;
  };
  if (a->isReadOnly) return stop(failure("alter of " + table + " refused: the table is open read-only"));
  if (a->header[0] >= 0x30 && a->header[0] <= 0x32)
    return stop(failure("alter of " + table + " refused: Visual FoxPro tables are not altered"));
  if (int rc = refuseMiscounted("alter")) return rc;
  int rc = 0;
  std::map<std::string, std::string> gone;
  const std::optional<std::vector<NewField>> fields = planFields(args, a, table, gone, &rc);
  if (!fields) return stop(rc);
  std::uint32_t length = 1;
  for (const NewField& f : *fields) length += f.info.width;
  if (length > 65535) return stop(usageError(kCommand, "the new record would be longer than 65535 bytes"));

  // Tags that name a field that goes away.
  std::vector<std::string> doomed;
  // Orders are numbered from 1. orderInfo gives the key expression for 2, the condition for 1 and
  // the tag's name for 5; names in either expression count.
  for (std::uint16_t n = 1; n <= db::ordCount(); ++n) {
    const Value o = Value::integer(n);
    const std::string key = db::orderInfo(2, o).asString(), cond = db::orderInfo(1, o).asString();
    std::set<std::string> used = namesIn(key);
    used.merge(namesIn(cond));
    for (const std::string& name : used)
      if (gone.count(name)) {
        const std::string tag = db::orderInfo(5, o).asString();
        say("tag " + tag + " (key " + key + (cond.empty() ? "" : ", for " + cond) + ") names field " + name +
            ", which is " + gone[name]);
        doomed.push_back(tag);
        // One lost name is enough. Going on could put the same tag into doomed twice, and it would
        // then be destroyed twice.
        break;
      }
  }
  // Tested after the loop, so a refused alter has already named every tag that stands in its way,
  // not just the first.
  if (!doomed.empty() && !args.has("--force"))
    return stop(failure("alter of " + table + " refused: --force drops the tags named"));

  // Every converted value is checked before anything changes.
  bool converts = false;
  for (const NewField& f : *fields) converts = converts || f.convert;
  // Receives each converted record and is overwritten by the next one; this pass is run for the
  // problem text alone.
  std::vector<std::uint8_t> scratch(length);
  ErrorCapture errors;
  if (converts)
    for (std::uint32_t r = 1; r <= a->recordCount; ++r) {
      // Goes by record number and does not look at the deletion mark, so a value in a deleted
      // record can stop the alter too.
      if (db::goTo(r) != 0) return stop(failure("cannot read record " + std::to_string(r) + errors.suffix()));
      (void)db::fieldGet(1);
      const std::string problem = reshapeRecord(a, *fields, a->recordBuffer.data(), scratch.data());
      if (!problem.empty())
        return stop(failure("record " + std::to_string(r) + ": " + problem + "; nothing was changed"));
    }
  // The first change to the files. It comes after the conversion check, so a value that does not
  // fit costs no tags.
  for (const std::string& tag : doomed)
    if (db::ordDestroy(Value::string(tag)) != 0) return stop(failure("cannot drop tag " + tag + errors.suffix()));

  driver::TableRewrite w;
  w.to = driver::areaRecordForm(a);
  w.version = a->header[driver::kHdrVersion];
  w.layout = newLayout(a, *fields);
  // The result can be ignored because the pass above has already converted these records, or no
  // field is converted and there is nothing to fail. The lambda holds a and fields by reference,
  // so both must stay alive until rewriteTable returns.
  w.reshape = [&](std::uint32_t, const std::uint8_t* in, std::uint8_t* out) {
    (void)reshapeRecord(a, *fields, in, out);
  };
  if (driver::rewriteTable(a, w) != 0) return stop(failure("alter of " + table + " failed" + errors.suffix()));
  // The area's fields are the old ones: the table is opened again for its
  // tags to be rebuilt over the new records.
  (void)db::closeArea();
  if (int orc = openTable(table, false, false)) return orc;
  // A failure from here on cannot undo the alter: the new table is already in place, so the
  // message says that the fields were changed and how to get the tags back.
  if (db::ordCount() > 0 && db::ordListRebuild() != 0) {
    (void)db::closeArea();
    return failure("the fields of " + table + " were changed, but its tags were not rebuilt" + errors.suffix() +
                   " (reindex rebuilds them)");
  }
  // Reported last, so these lines appear only when the rewrite and the rebuild have both
  // succeeded.
  for (const std::string& tag : doomed) say("tag " + tag + " dropped");
  return closeTable();
}

// Objects at file level are initialized in the order they are defined, so this must stay below
// kCommand.
const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool

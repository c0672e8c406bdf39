/*
 * Opens, checks and closes DBF tables for the commands, and turns their values into JSON or plain
 * text. openTable comes first: with the table services linked it sets a trigger that applies the
 * table's dictionary, then it leaves the table in the host's current work area, which the other
 * functions read. The dictionary note and the table name as given are static state that the next
 * open replaces. ErrorCapture swaps in an error handler for its lifetime, so a failure can be told
 * in one line. For output, recordJson goes through fieldJson, which chooses raw bytes, null or
 * jsonValue.
 */
#include "tools/drivers.h"

#include "tools/command.h"
#include "tools/error_text.h"
#include "tools/password.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/text_io.h"

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/core/error.h"
#include "host/core/number_format.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/registry.h"
#include "host/rdd/workarea.h"
#include "index/orbobx/orbobx.h"
#include "startup/startup.h"

namespace orb::tool {
namespace {

// Every linked driver and the host's database functions, before main runs.
[[maybe_unused]] const bool kStarted = orb::startup();

std::string trimRight(std::string s) {
  // For a string of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

}  // namespace

std::string numberText(const Value& v) {
  if (v.isCurrency()) return currencyText(v.asCurrency());
  // Past 15 digits the fixed-point form would invent digits: the shortest
  // text that reads back as the same double.
  if (v.isDouble() && std::fabs(v.asDouble()) >= 1e15 && std::isfinite(v.asDouble())) {
    char buf[40];
    // Tries 15, 16 and then 17 significant digits and stops at the first text that strtod reads
    // back to the same value. 17 digits are enough for any finite double, so the last try holds
    // even without the break.
    for (int p = 15; p <= 17; ++p) {
      std::snprintf(buf, sizeof buf, "%.*g", p, v.asDouble());
      if (std::strtod(buf, nullptr) == v.asDouble()) break;
    }
    return buf;
  }
  // The number is laid out in a field 30 wide, so the blanks in front have to be taken off.
  std::string s = formatNumber(v.asDouble(), 30, v.isInteger() ? 0 : v.decimals());
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string tableDriver() { return rdd::isRegistered("ORBOBX") ? "ORBOBX" : "OBDBF"; }

namespace {

constexpr const char* kDictionaryTrigger = "ORBTOOL_INI";

Value callHost(std::string_view name, std::vector<Value> args) {
  Value out;
  (void)callFunction(name, args, out);
  return out;
}

// The trigger orbtool opens tables with: at the pre-open event it applies
// the table's dictionary (its OBKEYWORDS section), then steps aside unless
// the dictionary named a trigger of its own.
void dictionaryTrigger(HostCall& c) {
  if (c.getLong(1) == 1) {
    (void)callHost("_OB_INIINI", {Value::integer(c.getLong(2))});
    // The dictionary may have set another trigger during the call above. The trigger is taken off
    // only while it is still this one; otherwise the dictionary's own choice would be lost.
    if (equalsIgnoreCase(callHost("OB_SETTRIG", {}).asString(), kDictionaryTrigger))
      (void)callHost("OB_SETTRIG", {Value::integer(3)});
  }
  c.retLogical(true);
}

// What the open table's dictionary changed of the open orbtool asked for,
// as a note for the errors it causes ("T.INI opens the table read-only"),
// or "".
std::string gDictionaryNote;

void noteDictionary(std::string_view table, bool shared, bool readOnly) {
  // Cleared before the early returns, so a failed or ordinary open does not keep the note of the
  // table before it.
  gDictionaryNote.clear();
  const WorkArea* a = db::currentWorkArea();
  if (!a) return;
  // Compares what the area ended up with against what was asked for. A table opened read-only on
  // request gives no note; one asked for writable that came out read-only does.
  const bool forcedReadOnly = a->isReadOnly && !readOnly, forcedShared = a->isShared && !shared;
  if (!forcedReadOnly && !forcedShared) return;
  const PathParts p = splitPath(std::string(table));
  gDictionaryNote = p.name + (p.ext.empty() ? ".INI" : p.ext + ".INI") + " opens the table " +
                    (forcedReadOnly && forcedShared ? "shared and read-only" : forcedReadOnly ? "read-only" : "shared");
}

}  // namespace

std::string dictionaryNote() { return db::used() ? gDictionaryNote : std::string(); }

namespace {
std::string& givenName() {
  static std::string name;
  return name;
}
}  // namespace

const std::string& tableAsGiven() { return givenName(); }
void setTableAsGiven(std::string_view table) { givenName() = std::string(table); }

bool tableEnciphered() {
  const WorkArea* a = db::currentWorkArea();
  if (!a) return false;
  switch (a->header[0]) {
    case 0x06: case 0x86: case 0xE6: case 0xF6: return true;
    default: return false;
  }
}

int openTable(std::string_view table, bool shared, bool readOnly, DamagedIndex damaged, Enciphered enciphered) {
  setTableAsGiven(table);
  // In place before the password and the open, so that an error either raises is held for the
  // messages below. Its destructor puts the previous handler back on each return path.
  ErrorCapture errors;
  applyPassword();
  // With the table services linked, the open honours the table's dictionary.
  if (findFunction("_OB_INIINI")) {
    // The function is registered once, but it is set as trigger before each open, because
    // dictionaryTrigger takes itself off again.
    if (!findFunction(kDictionaryTrigger)) registerFunction(kDictionaryTrigger, dictionaryTrigger, kUseTrigger);
    (void)callHost("OB_SETTRIG", {Value::integer(5), Value::string(kDictionaryTrigger)});
  }
  const ErrCode rc = db::useArea(tableDriver(), table, "", shared, readOnly);
  noteDictionary(table, shared, readOnly);
  const std::string name(table);
  if (rc != 0 || !db::used()) {
    say("cannot open " + name + errors.suffix());
    // The open failed either way; whether the file is there, with .DBF as the default extension,
    // decides between a runtime error and not found.
    return fileio::exists(fileio::applyDefaultExtension(table, ".DBF")) ? kExitRuntime : kExitNotFound;
  }
  // This can be tested only after the open, since tableEnciphered reads the header of the work
  // area. The area is closed again before the refusal.
  if (enciphered == Enciphered::kNeedsPassword && !havePassword() && tableEnciphered()) {
    (void)db::closeArea();
    return failure(name + " is enciphered: give --password-env or --password-file");
  }
  if (damaged == DamagedIndex::kStop && orbobx::structuralOpenError(db::currentWorkArea()) != 0) {
    // Going on would read through no index, or leave every tag stale.
    say("cannot open the structural index of " + name + errors.suffix());
    (void)db::closeArea();
    return kExitRuntime;
  }
  // A warning of the open (records past the header's count) is shown.
  if (orbobx::structuralOpenError(db::currentWorkArea()) == 0 && !errors.message().empty())
    say(errors.message());
  return 0;
}

std::string structuralIndexPath() {
  // The work area is used without a test, so a table must be open. The index keeps the table's
  // drive, directory and name and changes just the extension.
  const PathParts p = splitPath(db::currentWorkArea()->fileName);
  return p.drive + p.dir + p.name + orbobx::kIndexExtension;
}

int closeTable() {
  ErrorCapture errors;
  // The name is copied before the close, since the work area it comes from is given up there.
  const std::string name = db::used() ? db::currentWorkArea()->fileName : std::string();
  if (db::closeArea() == 0) return 0;
  return failure("closing " + name + " failed" + errors.suffix());
}

bool parseMemoFormat(std::string_view text, int& format) {
  // The position in this list is the format number, so the order matters: "dbt" gives 1. The match
  // is case sensitive, and format is left alone when nothing matches.
  const std::string_view names[] = {"obt", "dbt", "fpt"};
  for (int i = 0; i < 3; ++i)
    if (text == names[i]) {
      format = i;
      return true;
    }
  return false;
}

int declareCodePage(std::string_view table, int codePage) {
  if (int rc = openTable(table, false, false)) return rc;
  WorkArea* a = db::currentWorkArea();
  a->header[kHdrLanguageDriver] = byteOfCodePage(codePage);
  // Marks the changed header as needing a write. The result of closeTable is returned, so a
  // failure while closing is reported and not lost.
  a->headerDirty = 1;
  return closeTable();
}

std::uint32_t uncountedRecords() {
  const WorkArea* a = db::currentWorkArea();
  return a ? a->uncountedRecords : 0;
}

std::uint32_t missingRecords() {
  const WorkArea* a = db::currentWorkArea();
  return a ? a->missingRecords : 0;
}

int refuseMiscounted(const std::string& what) {
  // Both counts are read before closeAll, because they live in the work area that it closes.
  const std::uint32_t past = uncountedRecords(), missing = missingRecords();
  if (past == 0 && missing == 0) return 0;
  db::closeAll();
  if (past)
    return failure(what + ": the table file holds " + std::to_string(past) +
                   " records past its header's count; run check --repair-count first");
  return failure(what + ": the table file holds " + std::to_string(missing) +
                 " records fewer than its header counts (it was cut); run check --repair-count first");
}

int focusOrderAndScope(const std::string& table, const std::string& order, const std::string& scope,
                       std::string& problem) {
  // The controlling order's name is read back and compared in upper case, so a focus call that
  // returns 0 yet leaves another order in control still counts as no such tag.
  if (!order.empty() && (db::ordSetFocus(Value::string(order)) != 0 || db::orderInfo(5).asString() != upper(order))) {
    problem = "no tag " + order + " in table " + table;
    return kExitNotFound;
  }
  if (scope.empty()) return kExitOk;
  // This asks the table, not the order argument, so a scope without a tag is accepted when an
  // order is already in control.
  if (db::orderInfo(5).asString().empty()) {
    problem = "--scope needs --order";
    return kExitUsage;
  }
  // The split is at the first colon, so a low bound cannot contain one but a high bound can. "A:M"
  // gives A and M, ":M" leaves low empty, "A:" leaves high empty, and "A" alone has no colon and
  // is used for both.
  const std::size_t colon = scope.find(':');
  const std::string low = scope.substr(0, colon);
  WorkArea* a = db::currentWorkArea();
  if (!low.empty() && !orbobx::setScopeFromText(a, 0, low)) {
    problem = "bad scope " + low;
    return kExitUsage;
  }
  const std::string high = colon == std::string::npos ? low : scope.substr(colon + 1);
  if (!high.empty() && !orbobx::setScopeFromText(a, 1, high)) {
    problem = "bad scope " + high;
    return kExitUsage;
  }
  return kExitOk;
}

// The handler holds this object's address, which is why copying is deleted. It keeps the first
// message, usually the cause of those that follow, and builds the text at once while the error's
// details are at hand.
ErrorCapture::ErrorCapture()
    : previous_(setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
        // A refusal the dictionary's keywords caused names the dictionary.
        const bool keyword = e.genCode == gen::kReadOnly || e.genCode == gen::kShared || e.genCode == gen::kUnlocked;
        if (message_.empty())
          message_ = describeError(e, keyword ? dictionaryNote() : std::string());
        return 0;
      })) {}

// Captures must end in the reverse order of their start, as scoped locals do; otherwise an older
// handler would replace one still in use.
ErrorCapture::~ErrorCapture() { setErrorHandler(std::move(previous_)); }

int runOnExclusiveTable(const std::string& table, ErrCode (*op)(), const std::string& what) {
  if (int rc = openTable(table, false, false)) return rc;
  // openTable's own capture ended when it returned, so the operation and the close need a new one.
  ErrorCapture errors;
  bool ok = op() == 0;
  // The table is closed even after a failed op. The message then still names op's error, since the
  // capture keeps the first.
  if (db::closeArea() != 0) ok = false;
  if (!ok) return failure(what + " failed" + errors.suffix());
  return 0;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonValue(const Value& v, const TextIo& text) {
  if (v.isNumeric()) return numberText(v);
  if (v.isDateTime()) return v.asDate() ? "\"" + isoDateTime(v.asDate(), v.asTimeMs()) + "\"" : "null";
  if (v.isDate()) {
    const std::string d = formatDate(v.asDate(), text.datePattern());
    return d.empty() ? "null" : "\"" + d + "\"";
  }
  if (v.isLogical()) return v.asLogical() ? "true" : "false";
  // Memo text is the user's own, trailing blanks included.
  if (v.isMemo()) return jsonString(text.out(v.asString()));
  if (v.isString()) return jsonString(text.out(trimRight(v.asString())));
  if (v.isArray()) {
    std::string out = "[";
    // The length tells whether an element has been written: 1 means just the opening bracket, so
    // the first element gets no comma. Nested arrays recurse.
    for (const Value& e : *v.asArray()) out += (out.size() > 1 ? "," : "") + jsonValue(e, text);
    return out + "]";
  }
  return "null";
}

std::string plainValue(const Value& v, const TextIo& text) {
  if (v.isNumeric()) return numberText(v);
  if (v.isDateTime()) return isoDateTime(v.asDate(), v.asTimeMs());
  if (v.isDate()) return formatDate(v.asDate(), text.datePattern());
  if (v.isLogical()) return v.asLogical() ? "T" : "F";
  if (v.isMemo()) return text.out(v.asString());
  if (v.isString()) return text.out(trimRight(v.asString()));
  if (v.isArray()) return jsonValue(v, text);
  return {};
}

bool fieldIsBlank(std::uint16_t n) {
  const WorkArea* a = db::currentWorkArea();
  // Fields are counted from 1 while the vectors start at 0, so n == 0 is refused before n - 1 is
  // used as an index.
  if (!a || n == 0 || n > a->fieldOffsets.size() || n > a->fields.size()) return false;
  // Only number and logical text can be blank; binary fields hold no blanks.
  const std::uint16_t type = a->fields[n - 1u].type;
  if (type != kFieldNumeric && type != kFieldFloatBase && type != kFieldLogical && type != kFieldInteger) return false;
  const std::size_t from = a->fieldOffsets[n - 1u];
  const std::size_t to = from + a->fields[n - 1u].width;
  if (to > a->recordBuffer.size()) return false;
  for (std::size_t i = from; i < to; ++i)
    if (a->recordBuffer[i] != ' ') return false;
  return true;
}

namespace {
// A blank N, F or L field shown as no value.
bool showsAsNull(std::uint16_t n, const Value& v, const TextIo& text) {
  // The value alone cannot tell a blank field from a stored 0 or false, so the record's raw bytes
  // are looked at. Dates need no case here, as jsonValue gives null for an empty date text.
  return !text.blankAsZero() && (v.isNumeric() || v.isLogical()) && fieldIsBlank(n);
}
}  // namespace

namespace {
// A Visual FoxPro field of bytes (binary C and M, Q, G, P, W): shown byte
// for byte, each byte the character of its number (U+0000 to U+00FF), with
// no code page applied.
bool holdsBytes(std::uint16_t n) {
  const WorkArea* a = db::currentWorkArea();
  if (!a || n == 0 || n > a->fields.size()) return false;
  const FieldInfo& f = a->fields[n - 1u];
  return (f.flags & kFieldFlagBinary) || f.type == kFieldVarbinary ||
         (f.type == kFieldMemo && (f.subType == 'G' || f.subType == 'P' || f.subType == 'W'));
}

std::string bytesAsText(const Value& v, bool trim) {
  std::string out;
  const std::string s = trim ? trimRight(v.asString()) : v.asString();
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Writes the character as two UTF-8 bytes, the top two bits first and then the low six. 0xE9
      // becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}
}  // namespace

std::string fieldJson(std::uint16_t n, const TextIo& text) {
  const Value v = db::fieldGet(n);
  // Bytes are handled before jsonValue, whose text.out would convert them by code page. A value
  // that is not a string, such as a null, falls through to the next line. Memos keep their
  // trailing blanks.
  if (v.isString() && holdsBytes(n)) return jsonString(bytesAsText(v, !v.isMemo()));
  return showsAsNull(n, v, text) ? "null" : jsonValue(v, text);
}

std::string fieldPlain(std::uint16_t n, const TextIo& text) {
  const Value v = db::fieldGet(n);
  if (v.isString() && holdsBytes(n)) return bytesAsText(v, !v.isMemo());
  return showsAsNull(n, v, text) ? std::string() : plainValue(v, text);
}

std::string recordJson(const TextIo& text, const std::vector<std::uint16_t>& fields) {
  std::string line = "{\"_recno\":" + std::to_string(db::recno()) + ",\"_deleted\":" + (db::deleted() ? "true" : "false");
  auto add = [&](std::uint16_t n) { line += "," + jsonString(db::fieldName(n)) + ":" + fieldJson(n, text); };
  // An empty list means the whole record, numbered from 1; the second loop then has nothing to do,
  // so no field is added twice.
  if (fields.empty())
    for (std::uint16_t n = 1; n <= db::fieldCount(); ++n) add(n);
  for (std::uint16_t n : fields) add(n);
  return line + "}";
}

}  // namespace orb::tool

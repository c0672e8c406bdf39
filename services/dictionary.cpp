// The INI data dictionary: the line reader's host functions (_OBINILOAD,
// _OBINILINE, _OBINICLOS), the pending open's settings (_OBKEYWORD), and the
// parsed dictionaries kept per work area in the public array OBINIINFO
// (_OB_INIINI, _OBCHECKAR, OB_INIHEAD, OB_INIVALU).
//
// OBINIINFO[n] is the list of sections read for area n: {name, entries},
// entries a list of {key, value}, in file order. The section OBKEYWORDS is
// the driver's own: its SHARED, READONLY and ALIAS keys change the open in
// progress, and TRIGGER installs the named trigger function for the table.
#include <memory>
#include <optional>

#include "driver/driver_state.h"
#include "driver/errors.h"
#include "host/rdd/areas.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "services/ini_reader.h"
#include "services/service_functions.h"
#include "services/services.h"

namespace orb::services {
namespace {

// Serves both as the array length and as the highest area number accepted, since area n sits at
// index n - 1: area 250 uses index 249.
constexpr std::size_t kInfoSize = 250;
constexpr const char* kInfoName = "OBINIINFO";

// Strips blanks only, so a tab at either end stays. For "  ab " b is 2 and e is 3, which keeps two
// characters; an all-blank string gives an empty one.
std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

// A null key becomes an all-zero key; otherwise the pointer must have at least k.size() readable
// bytes behind it.
crypt::Key keyOf(const std::uint8_t* key) {
  crypt::Key k{};
  if (key) std::copy(key, key + k.size(), k.begin());
  return k;
}

// The one dictionary being read (one at a time per driver).
struct OpenDictionary {
  fileio::Handle handle = fileio::kInvalidHandle;
  std::unique_ptr<IniReader> reader;

  ~OpenDictionary() { close(); }
  // The reader goes first because its source reads through the handle. Resetting the handle
  // afterwards makes a second call harmless, which the destructor and loadDictionary rely on.
  void close() {
    reader.reset();
    if (handle != fileio::kInvalidHandle) fileio::close(handle);
    handle = fileio::kInvalidHandle;
  }
};

OpenDictionary& dictionary() {
  static OpenDictionary d;
  return d;
}

// The reader borrows the handle and never closes it. The handle must already be open here, as the
// IniReader constructor reads the first chunk, and must stay open as long as the reader is used.
std::unique_ptr<IniReader> openReader(fileio::Handle h, const std::uint8_t* key) {
  return std::make_unique<IniReader>(
      [h](std::uint64_t offset, std::uint8_t* dst, std::uint32_t n) { return fileio::readAt(h, offset, dst, n); },
      keyOf(key));
}

// Loads the dictionary of area n; the handle, or kInvalidHandle.
fileio::Handle loadDictionary(std::uint16_t n) {
  OpenDictionary& d = dictionary();
  // Whatever was being read is dropped before the new area is even looked up, so a failed load
  // also ends the previous reading.
  d.close();
  WorkArea* a = areas::get(n);
  if (!a || a->fileName.empty()) return fileio::kInvalidHandle;
  const fileio::Handle h = fileio::open(dictionaryName(a->fileName), "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return h;
  // Stored before the reader is built, so that the dictionary already owns the handle and will
  // close it even if building the reader throws.
  d.handle = h;
  // A table without a password has no key (its key bytes may be stale).
  d.reader = openReader(h, a->encryptionOn ? a->areaPassword : nullptr);
  return h;
}

// Continues from wherever the reader stands and leaves it exhausted. A line too long for the
// reader's buffer ends the list early, with the lines before it kept.
std::vector<std::string> readAllLines() {
  std::vector<std::string> lines;
  if (!dictionary().reader) return lines;
  while (std::optional<std::string> line = dictionary().reader->nextLine()) lines.push_back(std::move(*line));
  return lines;
}

// The OBINIINFO array, created on first use.
std::shared_ptr<ValueArray> infoArray() {
  Value v;
  // The program can reach this public variable, so its type and length are checked at each use. A
  // replaced or resized one gives way to a fresh array, losing what it held; callers can therefore
  // index up to 249 without a check.
  if (!expr::getVariable(kInfoName, v) || !v.isArray() || v.asArray()->size() != kInfoSize) {
    v = Value::array(kInfoSize);
    expr::setVariable(kInfoName, v);
  }
  return v.asArray();
}

std::optional<std::uint16_t> areaArg(const Value& v) {
  if (!v.isNumeric()) return std::nullopt;
  const std::int64_t n = v.asInteger();
  // The range is tested on the wide integer before narrowing; otherwise 65537 would wrap round to
  // area 1.
  if (n < 1 || n > static_cast<std::int64_t>(kInfoSize)) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// Changes the open in progress: ".T." sets and ".F." clears shared and
// read-only; a non-empty alias replaces the alias.
void applyKeywords(const std::string& shared, const std::string& readOnly, const std::string& alias) {
  OpenInfo* info = driver::openInProgress();
  if (!info) return;
  auto flag = [](const std::string& s, bool& f) {
    // Only the first three characters count, in either case: ".t. yes" sets the flag. Other text,
    // including the empty string of an absent key, leaves it as it was.
    const std::string head = upper(s.substr(0, 3));
    if (head == ".T.") f = true;
    else if (head == ".F.") f = false;
  };
  flag(shared, info->shared);
  flag(readOnly, info->readOnly);
  if (!alias.empty()) info->alias = alias;
}

// A dictionary's TRIGGER names a function the program registered as a
// trigger (kUseTrigger), or it is refused with a warning naming the
// dictionary: a file may not make any function of the program run at each
// table event.
bool triggerAllowed(std::uint16_t n, const std::string& trigger) {
  // The uses bits recorded for the function decide, not its mere existence. On refusal the caller
  // skips the trigger but still applies the section's other keywords.
  if (functionUses(trigger) & kUseTrigger) return true;
  WorkArea* a = areas::get(n);
  const std::string file = a ? dictionaryName(a->fileName) : std::string();
  const PathParts p = splitPath(file);
  (void)driver::raiseDescribed(a, kSeverityWarning, 0, gen::kArgument,
                               "dictionary " + upper(p.name + p.ext) + ": TRIGGER " + trigger +
                                   " is not a registered trigger function",
                               file);
  return false;
}

// _OBCHECKAR for one section: only OBKEYWORDS does anything.
void checkSection(std::uint16_t n, const std::string& name, const ValueArray& entries) {
  if (upper(name) != "OBKEYWORDS") return;
  std::string shared, readOnly, trigger, alias;
  for (const Value& e : entries) {
    // Entries may come from a program's own array through _OBCHECKAR, so malformed ones are
    // skipped instead of being assumed to be string pairs.
    if (!e.isArray() || e.asArray()->size() < 2) continue;
    const Value& k = (*e.asArray())[0];
    const Value& v = (*e.asArray())[1];
    if (!k.isString() || !v.isString()) continue;
    const std::string key = upper(k.asString());
    // Uppercasing covers every value, so a trigger name or alias written in lower case is passed
    // on in capitals.
    const std::string value = upper(v.asString());
    // Values are collected first and applied after the loop, so a repeated key counts once, with
    // its last value.
    if (key == "SHARED") shared = value;
    else if (key == "READONLY") readOnly = value;
    else if (key == "TRIGGER") trigger = value;
    else if (key == "ALIAS") alias = value;
  }
  if (!trigger.empty() && triggerAllowed(n, trigger)) {
    Value args[2] = {Value::integer(4), Value::string(trigger)};
    Value ignored;
    (void)callFunction("OB_SETTRIG", args, ignored);
  }
  applyKeywords(shared, readOnly, alias);
}

// Builds the {name, {{key, value}, ...}} shape that sectionEntries and the lookup functions index
// by position: 0 is the name or key, 1 the entries or value.
Value sectionValue(const IniSection& s) {
  ValueArray entries;
  entries.reserve(s.entries.size());
  for (const auto& [k, v] : s.entries) entries.push_back(Value::array({Value::string(k), Value::string(v)}));
  return Value::array({Value::string(s.name), Value::array(std::move(entries))});
}

// The entries of the named section of area n's dictionary; null when none.
Value sectionEntries(std::uint16_t n, const std::string& name) {
  // Needs n from 1 to 250; callers get it from areaOrCurrent and leave out 0. Of several sections
  // with the same name, the first one is found.
  const Value& sections = (*infoArray())[n - 1];
  if (sections.isArray())
    for (const Value& s : *sections.asArray())
      if (s.isArray() && s.asArray()->size() >= 2 && (*s.asArray())[0].isString() &&
          equalsIgnoreCase((*s.asArray())[0].asString(), name))
        return (*s.asArray())[1];
  // An empty array, not NIL, so callers can loop over the result without testing it.
  return Value::array(0);
}

// ---- host functions ----

bool obIniLoad(std::span<Value> args, Value& out) {
  const std::optional<std::uint16_t> n = areaArg(argAt(args, 0));
  const fileio::Handle h = n ? loadDictionary(*n) : fileio::kInvalidHandle;
  out = Value::integer(h == fileio::kInvalidHandle ? 0 : h);
  return true;
}

bool obIniLine(std::span<Value>, Value& out) {
  std::optional<std::string> line;
  if (dictionary().reader) line = dictionary().reader->nextLine();
  // An empty line comes back as an empty string and the end as NIL, so a caller must test for NIL
  // to know when to stop.
  out = line ? Value::string(std::move(*line)) : Value();
  return true;
}

bool obIniClos(std::span<Value> args, Value& out) {
  const Value& h = argAt(args, 0);
  // Only the handle now being read closes the dictionary; a number left over from an earlier load
  // does nothing.
  if (h.isNumeric() && h.asInteger() == dictionary().handle) dictionary().close();
  out = Value();
  return true;
}

bool obKeyword(std::span<Value> args, Value& out) {
  // A missing or non-string argument becomes empty text, which applyKeywords takes as no change.
  auto text = [&](std::size_t k) { return argAt(args, k).isString() ? argAt(args, k).asString() : std::string(); };
  applyKeywords(text(0), text(1), text(2));
  out = Value();
  return true;
}

// Empties the area's slot first, so a failed open or a file without named sections leaves an empty
// list and false rather than an earlier table's sections. The new list is stored only after every
// section has been checked, so while a trigger is being installed the slot is still empty.
bool obIniIni(std::span<Value> args, Value& out) {
  out = Value::logical(false);
  std::shared_ptr<ValueArray> info = infoArray();
  const std::optional<std::uint16_t> n = areaArg(argAt(args, 0));
  if (!n) return true;
  (*info)[*n - 1] = Value::array(0);
  const fileio::Handle h = loadDictionary(*n);
  if (h == fileio::kInvalidHandle) return true;
  const std::vector<std::string> lines = readAllLines();
  // All lines are in memory by now, so the file is released before checkSection can call out to
  // OB_SETTRIG.
  dictionary().close();
  const std::vector<IniSection> sections = parseSections(lines);
  ValueArray list;
  list.reserve(sections.size());
  for (const IniSection& s : sections) {
    list.push_back(sectionValue(s));
    checkSection(*n, s.name, *(*list.back().asArray())[1].asArray());
  }
  if (list.empty()) return true;
  (*info)[*n - 1] = Value::array(std::move(list));
  out = Value::logical(true);
  return true;
}

bool obCheckAr(std::span<Value> args, Value& out) {
  const Value& name = argAt(args, 1);
  const Value& entries = argAt(args, 2);
  const Value& n = argAt(args, 0);
  if (name.isString() && entries.isArray())
    checkSection(n.isNumeric() ? static_cast<std::uint16_t>(n.asInteger()) : areas::currentNumber(), name.asString(),
                 *entries.asArray());
  out = Value();
  return true;
}

// Returns 0 for no usable area. Only NIL falls back to the current area: 251 or a string gives 0.
std::uint16_t areaOrCurrent(const Value& v) {
  const std::optional<std::uint16_t> n = areaArg(v);
  if (n) return *n;
  if (v.isNil()) {
    const std::uint16_t cur = areas::currentNumber();
    if (cur >= 1 && cur <= kInfoSize) return cur;
  }
  return 0;
}

bool obIniHead(std::span<Value> args, Value& out) {
  const Value& name = argAt(args, 0);
  const std::uint16_t n = areaOrCurrent(argAt(args, 1));
  out = name.isString() && n ? sectionEntries(n, name.asString()) : Value::array(0);
  return true;
}

bool obIniValu(std::span<Value> args, Value& out) {
  out = Value::string("");
  const Value& section = argAt(args, 0);
  const Value& key = argAt(args, 1);
  // Passing NIL makes this lookup always use the current area.
  const std::uint16_t n = areaOrCurrent(Value());
  if (!section.isString() || !key.isString() || !n) return true;
  const Value entries = sectionEntries(n, section.asString());
  for (const Value& e : *entries.asArray())
    if (e.isArray() && e.asArray()->size() >= 2 && (*e.asArray())[0].isString() &&
        equalsIgnoreCase((*e.asArray())[0].asString(), key.asString())) {
      out = (*e.asArray())[1];
      // The first matching key wins here, whereas checkSection lets the last one win.
      break;
    }
  return true;
}

constexpr FunctionEntry kDictionaryFunctions[] = {
    {"_OBINILOAD", obIniLoad}, {"_OBINILINE", obIniLine}, {"_OBINICLOS", obIniClos},
    {"_OBKEYWORD", obKeyword}, {"_OB_INIINI", obIniIni}, {"_OBCHECKAR", obCheckAr},
    {"OB_INIHEAD", obIniHead}, {"OB_INIVALU", obIniValu},
};

}  // namespace

std::span<const FunctionEntry> dictionaryFunctions() { return kDictionaryFunctions; }

std::vector<IniSection> parseSections(std::span<const std::string> lines) {
  std::vector<IniSection> out;
  // Collects the open section. Lines ahead of the first header gather in it while it has no name,
  // and so are discarded when that header arrives.
  IniSection current;
  for (const std::string& raw : lines) {
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (!current.name.empty()) out.push_back(std::move(current));
      current = IniSection();
      const std::size_t close = line.rfind(']');
      // The name runs to the last "]", and text after that is ignored: "[ A ] x" gives "A".
      // Without a "]" the name is empty, and the section is dropped with its entries.
      current.name = close != std::string::npos && close > 0 ? trimmed(std::string_view(line).substr(1, close - 1)) : "";
      continue;
    }
    // For "K = a=b" eq is 2, giving key "K" and value "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) current.entries.emplace_back("", line);
    else current.entries.emplace_back(trimmed(std::string_view(line).substr(0, eq)),
                                      trimmed(std::string_view(line).substr(eq + 1)));
  }
  // No header follows the last section, so it has to be added here.
  if (!current.name.empty()) out.push_back(std::move(current));
  return out;
}

std::string dictionaryName(const std::string& tableName) {
  const PathParts p = splitPath(tableName);
  return p.drive + p.dir + p.name + ".INI";
}

// Uses its own handle and reader, leaving a dictionary being read through _OBINILINE undisturbed.
// When the open fails, the caller's lines keep their old content.
bool readDictionary(const std::string& fileName, const std::uint8_t* key, std::vector<std::string>& lines) {
  const fileio::Handle h = fileio::open(fileName, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return false;
  std::unique_ptr<IniReader> reader = openReader(h, key);
  lines.clear();
  while (std::optional<std::string> line = reader->nextLine()) lines.push_back(std::move(*line));
  reader.reset();
  fileio::close(h);
  return true;
}

}  // namespace orb::services

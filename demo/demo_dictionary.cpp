// 13. The data dictionary: three tables and their INI files, each opened
// with the trigger function TESTTRIGGER, which applies the dictionary:
// creates a missing table from its [FIELDS] lines, drops an index that
// [GENERAL] FORCE_REINDEX asks to rebuild, writes a missing INI file from
// the table's structure and builds the tags of [INDEX] that are missing.
#include <algorithm>
#include <cctype>

#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/screen/widgets.h"

namespace orb::demo {

namespace {

Context* current = nullptr;  // the context of the running demonstration

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// The message window over the bottom rows: the lines, then (when asked)
// "<press key>" and a key; in no-alert mode it does not wait.
// On a narrow screen the window widens to its longest line.
void show(Context& c, const std::vector<std::string>& lines, bool wait = true) {
  int left = 15, right = c.s.maxCol() - 15;
  std::size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  while (right - left - 1 < static_cast<int>(longest) && (left > 0 || right < c.s.maxCol())) {
    left = std::max(0, left - 1);
    right = std::min(c.s.maxCol(), right + 1);
  }
  screen::MessageWindow w(c.s, c.s.maxRow() - 6, left, c.s.maxRow() - 1, right, "W+/R");
  for (std::size_t i = 0; i < lines.size(); ++i) w.line(static_cast<int>(i), lines[i]);
  c.s.refresh();
  if (wait && !c.noAlert) w.waitKey();
}

// The lines of a dictionary file in a box with its name in the top border,
// up to the first empty line or as many as fit; then a key.
void showFile(Context& c, const std::string& name) {
  const std::string text = readTextFile(name);
  screen::MessageWindow w(c.s, 5, 5, 12, c.s.maxCol() - 25, "W+/B", " " + name + " ");
  std::size_t at = 0;
  for (int row = 0; row < w.innerRows() && at < text.size(); ++row) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    w.line(row, line);
    at = end + 1;
  }
  c.s.refresh();
  if (!c.noAlert) c.s.inkey();
}

// The {key, value} entries of a section of the area's dictionary.
std::vector<std::pair<std::string, std::string>> section(std::string_view name, std::int64_t area) {
  std::vector<std::pair<std::string, std::string>> out;
  const Value entries = hostCall("OB_INIHEAD", {Value::string(std::string(name)), Value::integer(area)});
  if (!entries.isArray()) return out;
  for (const Value& e : *entries.asArray()) {
    if (!e.isArray() || e.asArray()->size() < 2) continue;
    out.emplace_back((*e.asArray())[0].asString(), (*e.asArray())[1].asString());
  }
  return out;
}

// OB_INIVALU(section, key): the value of the section's first entry whose key
// equals `key` ignoring case; "" when there is none.
std::string iniValue(std::string_view sectionName, std::string_view key, std::int64_t area) {
  for (const auto& [k, v] : section(sectionName, area))
    if (upper(k) == upper(std::string(key))) return v;
  return "";
}

// A structure from the [FIELDS] entries: key "," value split at every ",",
// each part trimmed: name, type, length, decimals.
std::vector<FieldInfo> structureFrom(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<FieldInfo> fields;
  for (const auto& [k, v] : entries) {
    std::vector<std::string> parts;
    const std::string joined = k + "," + v;
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = joined.find(',', at);
      parts.push_back(trim(joined.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    parts.resize(std::max<std::size_t>(parts.size(), 4));
    const char type = parts[1].empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    auto number = [](const std::string& s) { return static_cast<std::uint16_t>(std::atoi(s.c_str())); };
    std::uint16_t len = number(parts[2]), dec = number(parts[3]);
    switch (type) {
      case 'C': dec = 0; break;
      case 'N': break;
      case 'D': len = 8; dec = 0; break;
      case 'L': len = 1; dec = 0; break;
      case 'M': len = 10; dec = 0; break;
      default: break;
    }
    fields.push_back(db::field(parts[0], type, len, dec));
  }
  return fields;
}

char typeLetter(const FieldInfo& f) {
  switch (f.type) {
    case kFieldDate: return 'D';
    case kFieldLogical: return 'L';
    case kFieldMemo: return 'M';
    case kFieldCharacter: return 'C';
    default: return 'N';
  }
}

void preUse(Context& c, std::int64_t area, const std::string& name) {
  hostCall("_OB_INIINI", {Value::integer(area)});
  db::setDefaultDriver("ORBOBX");
  if (!fileExists(name + ".DBF") && fileExists(name + ".INI")) {
    show(c, {name + ".DBF" + " table was not found. Create it ", "from these lines in the INI file."});
    showFile(c, name + ".INI");
    db::createTable(name, structureFrom(section("FIELDS", area)), "ORBOBX");
  }
  const std::string force = "*" + upper(iniValue("GENERAL", "FORCE_REINDEX", area)) + "*";
  if (std::string_view("*.T.*TRUE*ON*YES*").find(force) != std::string_view::npos && fileExists(name + ".OBX"))
    eraseFile(name + ".OBX");
}

void dictionaryCheck(Context& c, const std::string& alias) {
  const std::string ini = alias + ".INI";
  if (fileExists(ini)) return;
  show(c, {"INI file for " + alias + ".DBF is missing. This INI file ",
           "was created automatically when we opened the database."});
  std::vector<std::string> lines = {"[FIELDS]"};
  for (const FieldInfo& f : db::dbStruct())
    lines.push_back(padRight(f.name, 10) + " = " + typeLetter(f) + " , " + padLeft(num(f.width), 10) + " , " +
                    padLeft(num(f.decimals), 10));
  writeTextFile(ini, lines);
  showFile(c, ini);
}

void indexCheck(Context& c, const std::string& alias, std::int64_t area) {
  const auto entries = section("INDEX", area);
  if (entries.empty() || !fileExists(alias + ".INI")) return;
  show(c, {"Indexing information is missing...No problem! ", "Recreate indexes from information in the INI file."});
  showFile(c, alias + ".INI");
  show(c, {"Checking Indexes..."}, false);
  std::vector<std::string> tags;
  const Value names = hostCall("OB_TAGS", {});
  if (names.isArray())
    for (const Value& n : *names.asArray()) tags.push_back(upper(n.asString()));
  for (const auto& [k, v] : entries) {
    if (std::find(tags.begin(), tags.end(), upper(k)) != tags.end()) continue;
    IndexJob job = indexJob("", k, v);
    job.fromFile = true;
    job.progress = db::reccount() > 10 ? Progress::kCounter : Progress::kNone;
    job.every = 10;
    indexOn(c, job);
  }
}

void postUse(Context& c, std::int64_t area) {
  const std::string alias = db::alias();
  dictionaryCheck(c, alias);
  indexCheck(c, alias, area);
  show(c, {"Browse our opened file..."}, false);
  screen::Browse b(3, 10, -7, -5);
  b.setTitle(" " + alias + ".DBF ");
  b.setKeyLine("<Enter> - Edit   <Esc> - Exit", -5);
  b.run(c.s);
}

// TESTTRIGGER(event, area number, field number, value): applies the
// dictionary at events 1 and 2; true for every event, so no open is stopped.
bool testTrigger(std::span<Value> args, Value& out) {
  out = Value::logical(true);
  if (!current || args.empty()) return true;
  const std::int64_t event = args[0].asInteger();
  const std::int64_t area = args.size() > 1 ? args[1].asInteger() : 0;
  if (event == 1) preUse(*current, area, upper(args.size() > 3 ? trim(args[3].asString()) : ""));
  if (event == 2) postUse(*current, area);
  return true;
}

bool prepare() {
  for (const char* f : {"DBF_GONE.INI", "DBF_GONE.DBF", "DBF_GONE.OBT", "DBF_GONE.OBX", "OBX_GONE.INI", "OBX_GONE.OBX",
                        "NEW_INI.INI"})
    if (!eraseFile(f)) return false;
  if (!writeTextFile("DBF_GONE.INI", {"[FIELDS]", "FIRST  = C, 20 , 0", "LAST   = C, 20 , 0", "ZIP    = C, 10 , 0",
                                      "SALARY = N,  6 , 2", "NOTES  = M, 10 , 0"}))
    return false;
  if (!writeTextFile("OBX_GONE.INI", {"[INDEX]", "Name = upper(last) + upper(first)", "Time4Raze= salary < 10000",
                                      "ZIP      = zip", "[GENERAL]", "FORCE_REINDEX = YES"}))
    return false;
  if (fileExists("TEST.DBF") && (!copyFile("TEST.DBF", "OBX_GONE.DBF") || !copyFile("TEST.DBF", "NEW_INI.DBF")))
    return false;
  if (fileExists("TEST.OBT") && (!copyFile("TEST.OBT", "OBX_GONE.OBT") || !copyFile("TEST.OBT", "NEW_INI.OBT")))
    return false;
  return true;
}

}  // namespace

void demoDictionary(Context& c) {
  for (const char* f : {"OB_SETTRIG", "_OB_INIINI", "OB_INIHEAD", "OB_TAGS"})
    if (!available(c, f)) return;
  if (!prepare()) {
    ask(c, "file write or file erase error", {"Ok"});
    return;
  }
  registerDirectFunction("TESTTRIGGER", testTrigger, false, kUseTrigger);
  current = &c;
  show(c, {"An INI file can be made for each Table you work with. ", "Here are some things you might want to do with one..."});
  const std::pair<const char*, const char*> tables[] = {
      {"DBF_GONE", "First We will try to open a table that doesn't exist..."},
      {"OBX_GONE", "Now we will open a table that is missing its index file..."},
      {"NEW_INI", "The next table we will open exists, but has no INI file..."},
  };
  for (const auto& [name, text] : tables) {
    show(c, {text});
    hostCall("OB_SETTRIG", {Value::integer(5), Value::string("TESTTRIGGER")});
    db::useArea("ORBOBX", name, "", false);
    db::closeArea();
  }
  current = nullptr;
}

}  // namespace orb::demo

// 6. The multi-keyed, free-format index: MULTI.DBF with a tag KEYWORD on
// obChar(15) that holds one key per significant word of each record's NAME
// and NOTES, kept by this program whenever one of those texts changes.
#include <algorithm>
#include <cctype>
#include <set>

#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/screen/widgets.h"

namespace orb::demo {

namespace {

using screen::Browse;
namespace key = screen::key;

constexpr std::size_t kKeyLength = 15;
constexpr const char* kSkipWords = "A I THE OF IN AN AND FOR IS IT INC CO LTD";

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The words of a text: from the front up to the next blank, the rest
// trimmed, until the text is empty; a word loses the leading and trailing
// characters that are neither letters nor digits.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string rest = trimmed(text);
  auto alnum = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; };
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    std::string word = rest.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : trimmed(rest.substr(blank));
    std::size_t b = 0, e = word.size();
    while (b < e && !alnum(word[b])) ++b;
    while (e > b && !alnum(word[e - 1])) --e;
    out.push_back(word.substr(b, e - b));
  }
  return out;
}

// The keyword order's key of a word (its first 15 characters).
std::string keyOf(std::string_view word) { return std::string(word.substr(0, kKeyLength)); }

// Removes this record's entry of `word`: seek it and walk the following keys
// while they are the word, until the entry of this record; when there is
// none, back to the record.
void removeWord(const std::string& word, std::uint32_t record) {
  const std::string k = keyOf(word);
  if (!k.empty() && db::seek(Value::string(k))) {
    for (; !db::eof() && trimmed(eval("OB_KEYDATA()").asString()) == k; db::skip()) {
      if (db::recno() == record) {
        hostCall("OB_KEYDROP", {});
        break;
      }
    }
  }
  db::goTo(record);
}

// Adds a significant word: one contained in the skip list (also a part of
// one of its words, and the empty word) is not added. True when added.
bool addWord(const std::string& word) {
  if (std::string_view(kSkipWords).find(word) != std::string_view::npos) return false;
  const Value k = hostCall("OBCHAR", {Value::integer(kKeyLength), Value::string(word)});
  return hostCall("OB_KEYADD", {Value::string("KEYWORD"), Value::integer(1), k}).asLogical();
}

// The keywords of the current record, in key order.
std::vector<std::string> keywordsOf(std::uint32_t record) {
  std::vector<std::string> out;
  db::ordSetFocus(Value::string("KEYWORD"));
  for (db::goTop(); !db::eof(); db::skip())
    if (db::recno() == record) out.push_back(trimmed(eval("OB_KEYDATA()").asString()));
  db::ordSetFocus(Value::integer(0));
  db::goTo(record);
  return out;
}

struct KeywordDemo {
  Context& c;

  void showKeywords() {
    const std::uint32_t r = db::recno();
    std::string line = "Keywords: ";
    for (const std::string& w : keywordsOf(r)) line += w + " ";
    sayLine(c, c.s.maxRow() - 3, line);
  }

  // A NAME or NOTES text changed from `before` to `after`.
  void maintain(const std::string& before, const std::string& after) {
    if (before == after) return;
    const std::uint32_t r = db::recno();
    db::ordSetFocus(Value::string("KEYWORD"));
    for (const std::string& w : words(upper(before))) removeWord(w, r);
    for (const std::string& w : words(upper(after))) {
      db::goTo(r);
      addWord(w);
    }
    db::goTo(r);
    showKeywords();  // also restores the natural order
  }

  std::string prompt(const std::string& label, std::size_t width = kKeyLength) {
    const int row = c.s.maxRow() - 2;
    c.s.say(row, 2, padRight(label, static_cast<std::size_t>(c.s.maxCol() - 3)));
    std::string value(width, ' ');
    const bool ok = screen::editLine(c.s, row, 2 + static_cast<int>(label.size()), static_cast<int>(width), value);
    return ok ? upper(trimmed(value)) : std::string();
  }

  void footer() {
    sayLine(c, c.s.maxRow() - 1, "");
    keyLine(c, c.s.maxRow() - 2, "<F3> - Search   <F4> - Add Keyword   <F5> - Delete Keyword   <Enter> - Edit   <Esc> - Exit");
  }

  Browse::Hook key(Browse& b, int k) {
    const std::uint32_t r = db::recno();
    if (k == key::kEnter) {
      const std::uint16_t f = b.currentField();
      const std::string name = db::fieldName(f);
      if (name != "NAME" && name != "NOTES") return Browse::Hook::kDefault;
      const std::string before = db::fieldGet(f).asString();
      if (name == "NAME") {
        b.editCurrent(c.s);
      } else {
        std::string text = before;
        text.resize(std::max<std::size_t>(text.size(), 60), ' ');
        if (screen::editLine(c.s, c.s.maxRow() - 2, 2, c.s.maxCol() - 4, text) && db::rlock()) {
          db::fieldPut(f, Value::string(trimmed(text)));
          db::dbUnlock();
        }
        footer();
      }
      db::goTo(r);
      if (db::rlock()) {
        maintain(before, db::fieldGet(f).asString());
        db::commit();
        db::dbUnlock();
      }
      return Browse::Hook::kHandled;
    }
    if (k == key::kF4) {
      const std::string word = prompt("Keyword: ");
      db::ordSetFocus(Value::string("KEYWORD"));
      db::goTo(r);
      const bool added = !word.empty() && addWord(word);
      db::ordSetFocus(Value::integer(0));
      db::goTo(r);
      c.s.say(c.s.maxRow() - 2, 2, padRight("Keyword " + word + (added ? " added!" : " NOT added!"),
                                            static_cast<std::size_t>(c.s.maxCol() - 3)));
      showKeywords();
      return Browse::Hook::kHandled;
    }
    if (k == key::kF5) {
      const std::string word = prompt("Delete keyword?: ");
      if (!word.empty()) {
        db::ordSetFocus(Value::string("KEYWORD"));
        removeWord(word, r);
      }
      showKeywords();
      footer();
      return Browse::Hook::kHandled;
    }
    if (k == key::kF3) {
      const std::string word = prompt("Search keyword: ");
      db::ordSetFocus(Value::string("KEYWORD"));
      const bool found = !word.empty() && db::seek(Value::string(keyOf(word)));
      const std::uint32_t at = found ? db::recno() : r;
      db::ordSetFocus(Value::integer(0));
      db::goTo(at);
      c.s.say(c.s.maxRow() - 2, 2, padRight(found ? "Found " + word : word + " not found",
                                            static_cast<std::size_t>(c.s.maxCol() - 3)));
      showKeywords();
      return Browse::Hook::kHandled;
    }
    if (k == key::kUp || k == key::kDown || k == key::kPgUp || k == key::kPgDn || k == key::kHome || k == key::kEnd) {
      b.handleKey(c.s, k);
      showKeywords();
      return Browse::Hook::kHandled;
    }
    return Browse::Hook::kDefault;
  }
};

struct Sample {
  const char* name;
  const char* state;
  const char* phone;
  const char* notes;
};
constexpr Sample kSamples[] = {
    {"Acme Rocket Supply Co", "AZ", "(602) 555-0100", "Rockets, anvils and giant magnets for the discerning coyote."},
    {"Blue Ridge Software Inc", "VA", "(703) 555-0142", "Database drivers, compound indexes and memo files."},
    {"The Harbor Fish Market", "ME", "(207) 555-0187", "Fresh lobster and clams, shipped overnight in ice."},
    {"Desert Sun Solar Ltd", "NV", "(702) 555-0123", "Solar panels and batteries for ranch and home."},
    {"Golden Gate Bakery", "CA", "(415) 555-0166", "Sourdough bread, pastries and wedding cakes."},
};

bool makeMulti(Context& c) {
  for (const char* f : {"MULTI.DBF", "MULTI.OBX", "MULTI.OBT"}) eraseFile(f);
  if (db::createTable("MULTI", {db::field("NAME", 'C', 30), db::field("STATE", 'C', 2), db::field("PHONE", 'C', 14),
                                db::field("NOTES", 'M', 10)}, "ORBOBX") != 0 ||
      db::useArea("ORBOBX", "MULTI", "", true) != 0)
    return false;
  // The table is shared, as several users would have it, from the tag's
  // build on.
  IndexJob job = indexJob("", "KEYWORD", "obChar(15)");
  job.progress = Progress::kNone;
  if (indexOn(c, job) != 0) return false;
  db::ordSetFocus(Value::integer(0));
  KeywordDemo k{c};
  for (const Sample& s : kSamples) {
    if (db::append() != 0) return false;
    db::fieldPut("NAME", Value::string(s.name));
    db::fieldPut("STATE", Value::string(s.state));
    db::fieldPut("PHONE", Value::string(s.phone));
    db::fieldPut("NOTES", Value::string(s.notes));
    db::commit();
    k.maintain("", s.name);
    k.maintain("", s.notes);
    db::dbUnlock();
  }
  return db::commit() == 0;
}

}  // namespace

void demoMultiKey(Context& c) {
  if (!available(c, "OB_KEYADD") || !available(c, "OB_KEYDROP") || !available(c, "OB_KEYDATA") ||
      !available(c, "OBCHAR"))
    return;
  msg(c, "A free-format tag holds any number of keys;per record: here one for each significant;word of the NAME and NOTES fields.");
  if (!makeMulti(c)) {
    ask(c, "MULTI.DBF could not be created.", {"Ok"});
  } else {
    c.s.say(2, 2, " All significant keywords will automatically ");
    c.s.say(3, 2, " be maintained for the NAME and MEMO fields. ");
    db::goTop();
    KeywordDemo k{c};
    k.footer();
    k.showKeywords();
    Browse b(4, 2, -5, -3);
    b.setTitle(" MULTI.DBF ");
    b.setKeyHook([&](Browse& br, int key) { return k.key(br, key); });
    b.run(c.s);
  }
  db::closeArea();
  for (const char* f : {"MULTI.DBF", "MULTI.OBX", "MULTI.OBT"}) eraseFile(f);
}

}  // namespace orb::demo

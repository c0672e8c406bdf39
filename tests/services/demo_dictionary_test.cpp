// The data dictionary demonstration: three tables and their dictionaries,
// prepared as the demonstration prepares them and opened with its trigger
// function TESTTRIGGER, which creates a missing table from [FIELDS], drops
// the index on FORCE_REINDEX, rebuilds missing tags from [INDEX] and writes
// a dictionary for a table that has none.
#include <cstdio>

#include "host/io/file_io.h"
#include "host/core/text.h"
#include "services_fixture.h"

namespace orb::test {
namespace {

// A number longer than the width is returned whole. The sizes are compared before the subtraction
// because std::size_t is unsigned and would wrap round to a huge padding.
std::string rightAligned(std::uint16_t n, std::size_t width) {
  std::string s = std::to_string(n);
  return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

// Gives back exactly four trimmed parts, so that callers can index 0 to 3 unchecked: missing ones
// are empty, extra ones dropped. "ZIP,C, 10 , 0" gives ZIP, C, 10 and 0.
std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == ',') parts.emplace_back();
    else parts.back() += c;
  }
  for (std::string& p : parts) {
    // For a blank part find_first_not_of returns npos and this erase empties it; npos + 1 in the
    // next line is then 0, still a valid position.
    p.erase(0, p.find_first_not_of(' '));
    p.erase(p.find_last_not_of(' ') + 1);
  }
  parts.resize(4);
  return parts;
}

// The structure that the [FIELDS] entries give.
std::vector<FieldInfo> structureFrom(const Value& entries) {
  std::vector<FieldInfo> out;
  for (const Value& e : *entries.asArray()) {
    // An entry is a pair of key and text. Joined by a comma, they give the field name as part 0,
    // then type, width and decimals.
    const std::vector<std::string> p =
        splitCommas((*e.asArray())[0].asString() + "," + (*e.asArray())[1].asString());
    const char type = p[1].empty() ? ' ' : upperChar(p[1][0]);
    const auto number = [](const std::string& s) { return static_cast<std::uint16_t>(std::atoi(s.c_str())); };
    // The first letter of the type decides, in either case. Dates, logicals and memos take fixed
    // widths whatever the entry says, decimals count for N alone, and an entry of another type is
    // left out, so the result can be shorter than the section.
    switch (type) {
      case 'C': out.push_back(db::field(p[0], 'C', number(p[2]))); break;
      case 'N': out.push_back(db::field(p[0], 'N', number(p[2]), number(p[3]))); break;
      case 'D': out.push_back(db::field(p[0], 'D', 8)); break;
      case 'L': out.push_back(db::field(p[0], 'L', 1)); break;
      case 'M': out.push_back(db::field(p[0], 'M', 10)); break;
      default: break;
    }
  }
  return out;
}

void writeFile(const std::string& name, const std::string& text) {
  // Binary mode keeps the CR LF line ends as given, which the exact comparisons of dictionary text
  // rely on.
  std::FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// TESTTRIGGER(event, area, field, value), without its screens.
void testTrigger(HostCall& c) {
  const int event = static_cast<int>(c.getLong(1));
  const Value area = Value::integer(c.getLong(2));
  if (event == 1) {
    // Event 1 comes before the table is opened, with its name as the value. Files made or removed
    // here are thus what the open then finds: a new .DBF, or no .OBX.
    const std::string name = c.getString(4);
    (void)call("_OB_INIINI", {area});
    db::setDefaultDriver("ORBOBX");
    if (!fileio::exists(name + ".DBF") && fileio::exists(name + ".INI"))
      (void)db::createTable(name, structureFrom(call("OB_INIHEAD", {Value::string("FIELDS"), area})), "ORBOBX");
    const std::string force = upper(call("OB_INIVALU", {Value::string("GENERAL"), Value::string("FORCE_REINDEX")}).asString());
    // The stars on both sides make this a match of whole words: YES is looked for as *YES* and
    // found, while ES or TRU is not.
    if (std::string("*.T.*TRUE*ON*YES*").find("*" + force + "*") != std::string::npos && fileio::exists(name + ".OBX"))
      (void)fileio::remove(name + ".OBX");
  } else if (event == 2) {
    // Event 2 comes with the table open, so its alias and fields can be read. An existing
    // dictionary is left as it is.
    const std::string alias = db::alias();
    if (!fileio::exists(alias + ".INI")) {
      std::string text = "[FIELDS]\r\n";
      WorkArea* a = db::currentWorkArea();
      for (const FieldInfo& f : a->fields) {
        std::string name = f.name;
        name.resize(std::max<std::size_t>(name.size(), 10), ' ');
        // Types other than these four are written as N; structureFrom reads the same five letters
        // back.
        const char letter = f.type == kFieldCharacter ? 'C' : f.type == kFieldDate ? 'D' : f.type == kFieldLogical ? 'L'
                            : f.type == kFieldMemo ? 'M' : 'N';
        text += name + " = " + letter + " , " + rightAligned(f.width, 10) + " , " + rightAligned(f.decimals, 10) + "\r\n";
      }
      writeFile(alias + ".INI", text);
    }
    const Value entries = call("OB_INIHEAD", {Value::string("INDEX")});
    // An entry's key is the tag name and its text the key expression. Creation does not ask which
    // tags exist already; once FORCE_REINDEX has removed the file, it builds them all anew.
    if (!entries.asArray()->empty() && fileio::exists(alias + ".INI"))
      for (const Value& e : *entries.asArray())
        (void)db::ordCreate(alias, (*e.asArray())[0].asString(), (*e.asArray())[1].asString());
  }
  c.retLogical(true);
}

class DemoDictionaryTest : public ServicesTest {
 protected:
  static constexpr std::uint16_t kExpression = 2, kName = 5;  // order information codes
  void SetUp() override {
    ServicesTest::SetUp();
    registerFunction("TESTTRIGGER", testTrigger);
  }
  void TearDown() override {
    // The trigger changes the default driver, which would otherwise carry over to later tests.
    db::setDefaultDriver("OBDBF");
    unregisterFunction("TESTTRIGGER");
    ServicesTest::TearDown();
  }
  // The trigger is named before the open because its work is done during it. The index check comes
  // while the area is still open.
  void openAndClose(const std::string& table) {
    call("OB_SETTRIG", {Value::integer(5), Value::string("TESTTRIGGER")});
    ASSERT_EQ(db::useArea("ORBOBX", table), 0) << table;
    ASSERT_TRUE(db::used()) << table;
    expectClean();
    ASSERT_EQ(db::closeArea(), 0);
  }
  static std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
  // Names come first, then the expressions in the same order: three tags give six strings. Names
  // alone are put in upper case here; an expression is compared as the order reports it.
  std::vector<std::string> tags(const std::string& table) {
    std::vector<std::string> out;
    EXPECT_EQ(db::useArea("ORBOBX", table), 0);
    const std::uint16_t n = db::currentWorkArea()->orderCount;
    for (std::uint16_t i = 1; i <= n; ++i) out.push_back(upper(db::orderInfo(kName, Value::integer(i)).asString()));
    for (std::uint16_t i = 1; i <= n; ++i) out.push_back(db::orderInfo(kExpression, Value::integer(i)).asString());
    expectClean();
    EXPECT_EQ(db::closeArea(), 0);
    return out;
  }
};

TEST_F(DemoDictionaryTest, ThreeTablesPreparedAndOpenedAsTheDemonstrationDoes) {
  // TEST, the demonstration's table: the fields the dictionaries name.
  ASSERT_EQ(db::createTable("TEST", {db::field("FIRST", 'C', 20), db::field("LAST", 'C', 20), db::field("ZIP", 'C', 10),
                                      db::field("SALARY", 'N', 6, 2), db::field("NOTES", 'M')},
                            "ORBOBX"),
            0);
  ASSERT_EQ(db::useArea("ORBOBX", "TEST"), 0);
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(db::append(), 0);
    ASSERT_EQ(db::fieldPut("LAST", Value::string("Last" + std::to_string(i))), 0);
    ASSERT_EQ(db::fieldPut("SALARY", Value::number(100 + 50.5 * i, 6, 2)), 0);
    ASSERT_EQ(db::fieldPut("NOTES", Value::string("note " + std::to_string(i))), 0);
  }
  ASSERT_EQ(db::closeArea(), 0);

  // Preparation.
  const std::string dbfGoneIni =
      "[FIELDS]\r\nFIRST  = C, 20 , 0\r\nLAST   = C, 20 , 0\r\nZIP    = C, 10 , 0\r\nSALARY = N,  6 , 2\r\n"
      "NOTES  = M, 10 , 0\r\n";
  const std::string obxGoneIni =
      "[INDEX]\r\nName = upper(last) + upper(first)\r\nTime4Raze= salary < 10000\r\nZIP      = zip\r\n"
      "[GENERAL]\r\nFORCE_REINDEX = YES\r\n";
  writeFile("DBF_GONE.INI", dbfGoneIni);
  writeFile("OBX_GONE.INI", obxGoneIni);
  // The copies are taken after TEST is closed and include the memo file, since NOTES is a memo
  // field. DBF_GONE gets nothing but its dictionary.
  for (const char* t : {"OBX_GONE", "NEW_INI"}) {
    writeBytes(std::string(t) + ".DBF", bytes("TEST.DBF"));
    writeBytes(std::string(t) + ".OBT", bytes("TEST.OBT"));
  }

  // DBF_GONE is created from its [FIELDS] lines and keeps its dictionary.
  openAndClose("DBF_GONE");
  ASSERT_EQ(db::useArea("ORBOBX", "DBF_GONE"), 0);
  const std::vector<std::string> expected = {"FIRST C20.0", "LAST C20.0", "ZIP C10.0", "SALARY N6.2", "NOTES M10.0"};
  std::vector<std::string> got;
  for (const FieldInfo& f : db::currentWorkArea()->fields)
    got.push_back(f.name + " " + (f.type == kFieldCharacter ? "C" : f.type == kFieldMemo ? "M" : "N") +
                  std::to_string(f.width) + "." + std::to_string(f.decimals));
  EXPECT_EQ(got, expected);
  ASSERT_EQ(db::closeArea(), 0);
  EXPECT_EQ(text(bytes("DBF_GONE.INI")), dbfGoneIni);

  // OBX_GONE gets its three tags, and again after FORCE_REINDEX drops them.
  const std::vector<std::string> obxTags = {"NAME", "TIME4RAZE", "ZIP", "UPPER(LAST) + UPPER(FIRST)", "SALARY < 10000", "ZIP"};
  openAndClose("OBX_GONE");
  EXPECT_EQ(tags("OBX_GONE"), obxTags);
  const std::vector<std::uint8_t> firstBuild = bytes("OBX_GONE.OBX");
  // The extra tag marks the old index file: had the next open kept that file, EXTRA would show up
  // as a fourth tag.
  ASSERT_EQ(db::useArea("ORBOBX", "OBX_GONE"), 0);
  ASSERT_EQ(db::ordCreate("OBX_GONE", "EXTRA", "FIRST"), 0);
  ASSERT_EQ(db::closeArea(), 0);
  openAndClose("OBX_GONE");
  EXPECT_EQ(tags("OBX_GONE"), obxTags);
  EXPECT_EQ(bytes("OBX_GONE.OBX").size(), firstBuild.size());

  // NEW_INI gets a dictionary written from its structure.
  EXPECT_FALSE(fileio::exists("NEW_INI.INI"));
  openAndClose("NEW_INI");
  EXPECT_EQ(text(bytes("NEW_INI.INI")),
            "[FIELDS]\r\n"
            "FIRST      = C ,         20 ,          0\r\n"
            "LAST       = C ,         20 ,          0\r\n"
            "ZIP        = C ,         10 ,          0\r\n"
            "SALARY     = N ,          6 ,          2\r\n"
            "NOTES      = M ,         10 ,          0\r\n");
  // Its structure reads back from the new dictionary.
  call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
  // This handler just loads the dictionary at event 1 and creates or writes nothing. The section
  // is asked for in lower case although the file has [FIELDS], and a count of five shows that
  // structureFrom skipped no entry.
  onEvent = [](int event, HostCall& c) {
    if (event == 1) (void)call("_OB_INIINI", {Value::integer(c.getLong(2))});
    return Value::logical(true);
  };
  ASSERT_EQ(db::useArea("ORBOBX", "NEW_INI"), 0);
  EXPECT_EQ(structureFrom(call("OB_INIHEAD", {Value::string("fields")})).size(), 5u);
}

}  // namespace
}  // namespace orb::test

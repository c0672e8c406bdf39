/*
 * Checks how a table's text dictionary gets from bytes to effect: a reader cuts the bytes into
 * lines, deciphering them with a key where needed, a parser gathers lines into sections, and a
 * trigger at the pre-open event applies the keywords to the open in progress. The first tests run
 * reader and parser on data in memory. The later ones write T.INI beside a table; the file, and
 * the key if it is enciphered, must be in place before the table is opened.
 */
#include <cstring>
#include <random>

#include "crypt/table_cipher.h"
#include "driver/driver_state.h"
#include "host/io/file_io.h"
#include "host/core/text.h"
#include "services/ini_reader.h"
#include "services_fixture.h"

namespace orb::test {
namespace {

using Lines = std::vector<std::string>;

Lines readAll(const std::string& bytes, const crypt::Key& key = {}) {
  services::IniReader r(
      [&](std::uint64_t offset, std::uint8_t* dst, std::uint32_t n) -> std::int64_t {
        // Zero tells the reader that the data has ended. The test also keeps the unsigned
        // subtraction below from wrapping when the offset lies past the end.
        if (offset >= bytes.size()) return 0;
        const std::size_t k = std::min<std::size_t>(n, bytes.size() - offset);
        std::memcpy(dst, bytes.data() + offset, k);
        return static_cast<std::int64_t>(k);
      },
      key);
  Lines out;
  while (auto line = r.nextLine()) out.push_back(*line);
  return out;
}

// The enciphered form: 0xFF, then each 1024-byte chunk enciphered on its own.
std::string encipherDictionary(const std::string& plain, const crypt::Key& key) {
  std::string out(1, '\xFF');
  // 2500 bytes become chunks of 1024, 1024 and 452. The cipher starts afresh for each one and
  // works in place, so the result is just one byte longer than the plain text.
  for (std::size_t at = 0; at < plain.size(); at += 1024) {
    std::string chunk = plain.substr(at, 1024);
    crypt::encipher(reinterpret_cast<const std::uint8_t*>(chunk.data()), reinterpret_cast<std::uint8_t*>(chunk.data()),
                    key, chunk.size());
    out += chunk;
  }
  return out;
}

TEST(IniReaderTest, LinesAsTheReaderCutsThem) {
  // 1022 characters and CR LF fill 1024 bytes exactly; after the four bytes of "AB" and its CR LF,
  // the same line ends at byte 1028 and so crosses the border.
  const std::string line1022(1022, 'x'), line1500(1500, 'y'), line5000(5000, 'z');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  // A line too long for the buffer is not cut but ends the reading, so the lines after it are lost
  // too: Y never follows the 5000 characters. The NUL case gives its length of 8 because a plain
  // literal would stop at the first NUL, and "\x1A" stands apart from "C" because C would be read
  // as another hex digit.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"last line without CR LF", "A=1\r\nB=2", {"A=1", "B=2"}},
      {"no CR LF at all", "only", {"only"}},
      {"lone CR and lone LF stay in the line", "A\rB\r\nC\nD\r\n", {"A\rB", "C\nD"}},
      {"Ctrl-Z ends the file", "A\r\nB\x1A" "C\r\nD\r\n", {"A"}},
      {"NUL bytes stay", std::string("A\0B\r\n\0\r\n", 8), {std::string("A\0B", 3), std::string(1, '\0')}},
      {"empty lines", "\r\n\r\nX\r\n", {"", "", "X"}},
      {"a first line of 1022 characters", line1022 + "\r\nNEXT\r\n", {line1022, "NEXT"}},
      {"1022 characters across the chunk border", "AB\r\n" + line1022 + "\r\nEND", {"AB", line1022, "END"}},
      {"CR LF split by the chunk border", std::string(1023, 'c') .substr(0, 1021) + "\r\n" + "Q\r\n",
       {std::string(1021, 'c'), "Q"}},
      {"a first line too long for the buffer", line1500 + "\r\nNEXT\r\n", {}},
      {"a line of 5000 characters ends the reading", "X\r\n" + line5000 + "\r\nY\r\n", {"X"}},
      {"a last line of 5000 characters without CR LF", "X\r\n" + line5000, {"X"}},
  };
  for (const Case& c : cases) EXPECT_EQ(readAll(c.bytes), c.lines) << c.what;
}

TEST(IniReaderTest, LargeGarbageAndEncipheredInput) {
  // 10 MB of short lines reads through.
  std::string big;
  big.reserve(10u << 20);
  std::size_t n = 0;
  while (big.size() < (10u << 20)) big += "KEY" + std::to_string(n++) + " = value\r\n";
  EXPECT_EQ(readAll(big).size(), n);
  // Random bytes end without a fault, each line shorter than the buffer.
  std::mt19937 rng(7);
  // The fixed seed gives the same 50 inputs on each run, from 1 to 9000 bytes long.
  for (int round = 0; round < 50; ++round) {
    std::string junk(1 + rng() % 9000, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    for (const std::string& line : readAll(junk)) EXPECT_LT(line.size(), 2050u);
  }
  // An enciphered dictionary reads with its key and is garbage without it.
  const crypt::Key key = crypt::deriveKey("SECRET");
  // The 300 sections make 4880 bytes, so five chunks, the last of 784 bytes, and lines that run
  // across chunk borders.
  std::string plain;
  for (int i = 0; i < 300; ++i) plain += "[S" + std::to_string(i) + "]\r\nK = " + std::to_string(i) + "\r\n";
  const std::string sealed = encipherDictionary(plain, key);
  EXPECT_EQ(readAll(sealed, key), readAll(plain));
  EXPECT_NE(readAll(sealed), readAll(plain));
}

TEST(IniSectionsTest, SectionsEntriesAndWhatIsDropped) {
  // Names, keys and values are trimmed, and an entry splits at its first equals sign, so "key"
  // gets "va = lue". A section name runs to the last bracket, giving "Second]x". Repeated keys and
  // repeated sections are kept apart in file order, not merged. The unclosed "[" opens no section
  // but ends the current one, which is why "C = lost" belongs nowhere.
  const Lines lines = {"LOOSE = dropped", "  [ First ]  ", "; a comment", "", "A = 1", "A=2",
                       "no equals sign", " key = va = lue ", "[Second]x]", "[First]", "B = 3", "[", "C = lost"};
  const std::vector<services::IniSection> s = services::parseSections(lines);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "First");
  const std::vector<std::pair<std::string, std::string>> first = {{"A", "1"}, {"A", "2"}, {"", "no equals sign"}, {"key", "va = lue"}};
  EXPECT_EQ(s[0].entries, first);
  EXPECT_EQ(s[1].name, "Second]x");
  EXPECT_TRUE(s[1].entries.empty());
  EXPECT_EQ(s[2].name, "First");
  EXPECT_EQ(s[2].entries.size(), 1u);
  EXPECT_EQ(services::dictionaryName("data/TEST.DBF"), "data/TEST.INI");
  EXPECT_EQ(services::dictionaryName("TEST"), "TEST.INI");
}

class DictionaryTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    // A trigger that applies the dictionary at the pre-open event.
    onEvent = [](int event, HostCall& c) {
      if (event == 1) loaded = call("_OB_INIINI", {Value::integer(c.getLong(2))}).asLogical();
      // True whatever the load answered, so a table without a usable dictionary still opens.
      return Value::logical(true);
    };
  }
  void writeText(const std::string& name, const std::string& text) {
    writeBytes(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // Static so that the trigger lambda, which captures nothing, can set it; it keeps the answer of
  // the latest pre-open event.
  static inline bool loaded = false;
};

TEST_F(DictionaryTest, KeywordSectionForcesSharedReadOnlyAliasAndTrigger) {
  makeTable();
  // Section names, keys and values come in mixed case on purpose: they are matched without regard
  // to case, and the alias kw ends up as KW.
  writeText("T.INI", "[General]\r\nX = 1\r\n[obkeywords]\r\nshared = .T.\r\nReadOnly=.t.\r\nALIAS = kw\r\n");
  openRecorded(false);
  EXPECT_TRUE(loaded);
  WorkArea* a = db::currentWorkArea();
  EXPECT_EQ(a->isShared, 1);
  EXPECT_EQ(a->isReadOnly, 1);
  EXPECT_EQ(db::alias(), "KW");
  EXPECT_EQ(call("OB_INIVALU", {Value::string("GENERAL"), Value::string("x")}).asString(), "1");
  EXPECT_EQ(call("OB_INIVALU", {Value::string("GENERAL"), Value::string("none")}).asString(), "");
  const Value head = call("OB_INIHEAD", {Value::string("OBKEYWORDS")});
  ASSERT_TRUE(head.isArray());
  EXPECT_EQ(head.asArray()->size(), 3u);
  Value info;
  ASSERT_TRUE(expr::getVariable("OBINIINFO", info));
  EXPECT_EQ(info.asArray()->size(), 250u);
  ASSERT_EQ(db::closeArea(), 0);

  // ".F." wins over the program's read-only and shared; TRIGGER installs the
  // named function, so later events reach it instead of the one that loaded.
  registerFunction("KWTRIG", [](HostCall& c) { c.retLogical(c.getLong(1) != 5); }, kUseTrigger);
  writeText("T.INI", "[OBKEYWORDS]\r\nSHARED=.F.\r\nREADONLY=.F.\r\nTRIGGER=kwtrig\r\n");
  // RECTRIG must be installed before the open, since its pre-open event is what reads the
  // dictionary that then replaces it.
  call("OB_SETTRIG", {Value::integer(5), Value::string("RECTRIG")});
  ASSERT_EQ(db::useArea("ORBOBX", "T", "", true, true), 0);
  a = db::currentWorkArea();
  EXPECT_EQ(a->isShared, 0);
  EXPECT_EQ(a->isReadOnly, 0);
  EXPECT_EQ(db::alias(), "T");
  EXPECT_EQ(call("OB_SETTRIG").asString(), "KWTRIG");
  // A refused deletion still returns 0; only the record's deleted flag shows that nothing
  // happened.
  EXPECT_EQ(db::deleteRecord(), 0);
  EXPECT_FALSE(db::deleted());  // KWTRIG refuses deletions
  ASSERT_EQ(db::closeArea(), 0);
  unregisterFunction("KWTRIG");

  // No dictionary, or one without sections: nothing read, the open as asked.
  writeText("T.INI", "just text\r\n");
  openRecorded(true);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(db::currentWorkArea()->isShared, 1);
  ASSERT_EQ(db::closeArea(), 0);
  ASSERT_TRUE(fileio::remove(path("T.INI")));
  openRecorded();
  EXPECT_FALSE(loaded);
  // An open that finds no dictionary leaves no sections behind from the one read earlier.
  EXPECT_EQ(call("OB_INIHEAD", {Value::string("OBKEYWORDS")}).asArray()->size(), 0u);
}

TEST_F(DictionaryTest, EncipheredDictionaryReadsWithTheTablesKey) {
  makeTable();
  const crypt::Key key = crypt::deriveKey("SECRET");
  writeText("T.INI", encipherDictionary("[OBKEYWORDS]\r\nALIAS = SEALED\r\n", key));
  // The pending key is shared driver state that the next open uses up: the second open below sets
  // none and can no longer read the alias.
  driver::PendingPassword& pp = driver::pendingPassword();
  pp.set = true;
  std::copy(key.begin(), key.end(), pp.key);
  openRecorded();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(db::alias(), "SEALED");
  ASSERT_EQ(db::closeArea(), 0);
  // Without the key the text is unreadable; the open goes on as asked.
  openRecorded();
  EXPECT_EQ(db::alias(), "T");
}

TEST_F(DictionaryTest, ReaderFunctionsOutsideAnOpen) {
  makeTable();
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  EXPECT_EQ(call("_OBINILOAD", {Value::integer(1)}).asInteger(), 0);  // no file
  writeText("T.INI", "one\r\ntwo");
  const Value h = call("_OBINILOAD", {Value::integer(1)});
  EXPECT_NE(h.asInteger(), 0);
  // Lines come from the one loaded dictionary in turn, without a handle being passed. Nil marks
  // both the end of the text and a closed dictionary, while an empty line would be an empty
  // string.
  EXPECT_EQ(call("_OBINILINE").asString(), "one");
  EXPECT_EQ(call("_OBINILINE").asString(), "two");
  EXPECT_TRUE(call("_OBINILINE").isNil());
  call("_OBINICLOS", {h});
  EXPECT_TRUE(call("_OBINILINE").isNil());
  EXPECT_EQ(call("_OBINILOAD", {Value::integer(2)}).asInteger(), 0);  // no table there
  EXPECT_FALSE(call("_OB_INIINI", {Value()}).asLogical());
  // Outside an open _OBKEYWORD has nothing to change.
  call("_OBKEYWORD", {Value::string(".T."), Value::string(".T."), Value::string("X")});
  EXPECT_EQ(db::alias(), "T");
  EXPECT_EQ(db::currentWorkArea()->isShared, 0);
}

}  // namespace
}  // namespace orb::test

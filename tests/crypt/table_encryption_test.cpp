// Table encryption through the host functions: TBLGEN's enciphered tables
// read with and without their password, whole-table conversion both ways
// against TBLGEN's own plain and enciphered files, and what a conversion
// does to deletion marks, indexes, memo values and keys.
#include "crypt_fixture.h"
#include "memo/memo.h"

namespace orb::test {
namespace {

constexpr const char* kPassword = "Secret99";

struct MemoKind {
  const char* option;  // TBLGEN's memo option
  const char* memoFile;
  std::uint8_t plainVersion, encipheredVersion;
};
constexpr MemoKind kKinds[] = {
    {"", nullptr, 0x03, 0x06},
    {"/mS", "OBT", 0xE5, 0xE6},
    {"/mD", "DBT", 0x83, 0x86},
    {"/mF", "FPT", 0xF5, 0xF6},
};

std::string name(const char* base, const MemoKind& k, const char* ext) {
  return std::string(base) + "." + (ext ? ext : k.memoFile);
}

using TableEncryption = CryptFunctionsTest;

TEST_F(TableEncryption, TblgenTablesReadPlainWithTheirPasswordAndAsStoredWithout) {
  for (const MemoKind& k : kKinds) {
    SCOPED_TRACE(k.option);
    ASSERT_EQ(tblgen(std::string("40 /fPLAIN ") + k.option), 0);
    ASSERT_EQ(tblgen(std::string("40 /fENC /e") + kPassword + " " + k.option), 0);
    // TBLGEN enciphers memo text too, and the driver keeps memo text as
    // stored: the fields read plain, the memo values as TBLGEN wrote them.
    const Rows plain = rowsOf("PLAIN", "", {"NOTES"});
    ASSERT_EQ(plain.size(), 40u);
    EXPECT_EQ(rowsOf("ENC", kPassword, {"NOTES"}), plain);
    // Only the first 8 characters of a password count.
    EXPECT_EQ(rowsOf("ENC", std::string(kPassword) + "X", {"NOTES"}), plain);

    // A wrong password is not detected: every record reads, to wrong bytes.
    const Rows wrong = rowsOf("ENC", "secret99", {"NOTES"});
    ASSERT_EQ(wrong.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_NE(wrong[i][0], plain[i][0]) << "record " << i + 1;
    EXPECT_TRUE(errors.empty());

    // Without a password the enciphered bytes show; OB_SETPASS on the open
    // table makes them plain, an empty one makes them show again.
    ASSERT_EQ(db::useArea("ORBOBX", "ENC"), 0);
    const Rows stored = rows({"NOTES"});
    EXPECT_NE(stored, plain);
    db::goTo(7);
    EXPECT_TRUE(yes("OB_SETPASS(\"" + std::string(kPassword) + "\")"));
    EXPECT_EQ(text(db::fieldGet("FIRST")), plain[6][0]);  // the current record is read again
    EXPECT_EQ(rows({"NOTES"}), plain);
    if (k.memoFile && std::string(k.memoFile) == "OBT") {
      // The memo text TBLGEN enciphered deciphers with the table's key.
      db::goTo(3);
      EXPECT_EQ(ev("OB_DECSTR(NOTES)").asString(), "This is a test for record 3");
    }
    EXPECT_TRUE(yes("OB_SETPASS(\"\")"));
    EXPECT_EQ(rows({"NOTES"}), stored);
    db::closeArea();
  }
}

TEST_F(TableEncryption, EncipherThenDecipherGivesTheFilesBack) {
  for (const MemoKind& k : kKinds) {
    SCOPED_TRACE(k.option);
    ASSERT_EQ(tblgen(std::string("300 /fPLAIN ") + k.option), 0);
    ASSERT_EQ(tblgen(std::string("300 /fENC /e") + kPassword + " " + k.option), 0);
    writeBytes("WORK.DBF", bytes("PLAIN.DBF"));
    if (k.memoFile) writeBytes(name("WORK", k, nullptr), bytes(name("PLAIN", k, nullptr)));
    // An open and close first: the memo engine may settle its header then,
    // which is none of the conversion's doing.
    ASSERT_EQ(db::useArea("ORBOBX", "WORK"), 0);
    db::closeArea();
    const std::vector<std::uint8_t> memo = k.memoFile ? bytes(name("WORK", k, nullptr)) : std::vector<std::uint8_t>{};
    const Rows plain = rowsOf("WORK", "", {"NOTES"});

    ASSERT_EQ(db::useArea("ORBOBX", "WORK"), 0);
    ASSERT_TRUE(yes("OB_DBFENCR(\"" + std::string(kPassword) + "\")"));
    EXPECT_EQ(db::recno(), 1u);
    EXPECT_EQ(rows({"NOTES"}), plain);
    for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
    for (auto& issue : memo::check(db::currentWorkArea())) ADD_FAILURE() << issue;
    db::closeArea();
    // The record bytes are TBLGEN's enciphered ones; the memo file is untouched.
    const std::vector<std::uint8_t> enciphered = bytes("WORK.DBF");
    EXPECT_EQ(enciphered[0], k.encipheredVersion);
    EXPECT_TRUE(enciphered == bytes("ENC.DBF"));
    if (k.memoFile) {
      EXPECT_TRUE(bytes(name("WORK", k, nullptr)) == memo);
    }
    EXPECT_EQ(rowsOf("WORK", kPassword, {"NOTES"}), plain);

    ASSERT_TRUE(yes("OB_SETPASS(\"" + std::string(kPassword) + "\", 1)"));
    ASSERT_EQ(db::useArea("ORBOBX", "WORK"), 0);
    ASSERT_TRUE(yes("OB_DBFDECR()"));
    db::closeArea();
    EXPECT_EQ(bytes("WORK.DBF")[0], k.plainVersion);
    EXPECT_TRUE(bytes("WORK.DBF") == bytes("PLAIN.DBF"));
    if (k.memoFile) {
      EXPECT_TRUE(bytes(name("WORK", k, nullptr)) == memo);
    }
    EXPECT_FALSE(fileio::exists("WORK.$DB"));
  }
}

// STAFF: NAME C10, PAY N8, NOTE M (OBT); records 1 and 2 equal, record 3
// deleted; a tag on NAME.
class ConvertedTable : public CryptFunctionsTest {
 protected:
  void SetUp() override {
    CryptFunctionsTest::SetUp();
    ASSERT_EQ(db::createTable("STAFF", {db::field("NAME", 'C', 10), db::field("PAY", 'N', 8), db::field("NOTE", 'M', 10)},
                              "ORBOBX"),
              0);
    ASSERT_EQ(db::useArea("ORBOBX", "STAFF"), 0);
    const char* names[] = {"Ann", "Ann", "Bob", "Cid", "Dee"};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(db::append(), 0);
      ASSERT_EQ(db::fieldPut("NAME", Value::string(names[i])), 0);
      ASSERT_EQ(db::fieldPut("PAY", Value::integer(i < 2 ? 100 : 100 * i)), 0);
      ASSERT_EQ(db::fieldPut("NOTE", Value::string(std::string("note of ") + names[i])), 0);
    }
    db::goTo(3);
    ASSERT_EQ(db::deleteRecord(), 0);
    ASSERT_EQ(db::ordCreate("STAFF", "NAME", "NAME"), 0);
    plain = rows();
  }
  // The records as the file holds them.
  std::vector<std::vector<std::uint8_t>> records() {
    const auto b = bytes("STAFF.DBF");
    const std::uint32_t header = b[8] | b[9] << 8, length = b[10] | b[11] << 8;
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint32_t at = header; at + length <= b.size(); at += length) out.emplace_back(&b[at], &b[at] + length);
    return out;
  }
  // Byte 0 of each record in the file.
  std::string marks() {
    std::string m;
    for (const auto& r : records()) m += static_cast<char>(r[0]);
    return m;
  }
  // Opens STAFF with `password` pending, converts it with `call`, checks
  // and closes it.
  void convertOpenedWith(const std::string& password, const std::string& call) {
    ASSERT_TRUE(yes("OB_SETPASS(\"" + password + "\", 1)"));
    ASSERT_EQ(db::useArea("ORBOBX", "STAFF"), 0);
    ASSERT_TRUE(yes(call)) << call;
    expectSound();
    db::closeArea();
  }
  void expectSound() {
    for (auto& issue : orbobx::checkArea(db::currentWorkArea())) ADD_FAILURE() << issue;
    for (auto& issue : memo::check(db::currentWorkArea())) ADD_FAILURE() << issue;
    ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
    EXPECT_TRUE(db::seek(Value::string("Cid")));
    EXPECT_EQ(db::recno(), 4u);
  }
  Rows plain;
};

TEST_F(ConvertedTable, KeepsDeletionMarksIndexesAndMemoValues) {
  ASSERT_TRUE(yes("OB_DBFENCR(\"pw\")"));
  EXPECT_EQ(rows(), plain);
  expectSound();
  db::closeArea();
  EXPECT_EQ(bytes("STAFF.DBF")[0], 0xE6);
  EXPECT_EQ(marks(), "EEDEE");
  // The keystream restarts for every record: equal fields, equal bytes (the
  // memo references differ).
  const auto stored = records();
  EXPECT_TRUE(std::equal(stored[0].begin(), stored[0].begin() + 19, stored[1].begin()));
  EXPECT_NE(rowsOf("STAFF"), plain);
  EXPECT_EQ(rowsOf("STAFF", "pw"), plain);

  // Re-enciphering with a new password reads with the old key.
  convertOpenedWith("pw", "OB_DBFENCR(\"other\")");
  EXPECT_EQ(rowsOf("STAFF", "other"), plain);
  convertOpenedWith("other", "OB_DBFDECR()");
  EXPECT_EQ(bytes("STAFF.DBF")[0], 0xE5);
  EXPECT_EQ(marks(), "  *  ");
  EXPECT_EQ(rowsOf("STAFF"), plain);
}

TEST_F(ConvertedTable, PendingChangesAreWrittenFirstAndAPasswordArgumentReadsTheRecords) {
  db::goTo(5);
  ASSERT_EQ(db::fieldPut("NAME", Value::string("Eve")), 0);  // still hot
  ASSERT_TRUE(yes("OB_DBFENCR(\"pw\")"));
  db::goTo(5);
  EXPECT_EQ(text(db::fieldGet("NAME")), "Eve       ");
  db::closeArea();
  // OB_DBFDECR with a password reads the records with that password's key,
  // whatever the area had.
  ASSERT_EQ(db::useArea("ORBOBX", "STAFF"), 0);
  ASSERT_TRUE(yes("OB_DBFDECR(\"pw\")"));
  db::goTo(5);
  EXPECT_EQ(text(db::fieldGet("NAME")), "Eve       ");
  expectSound();
}

TEST_F(ConvertedTable, StringFunctionsUseThePasswordItselfOrTheAreaKey) {
  ASSERT_TRUE(yes("OB_DBFENCR(\"pw\")"));
  const std::string withPassword = ev("OB_ENCSTR(\"Hello, world\", \"pw\")").asString();
  const std::string withArea = ev("OB_ENCSTR(\"Hello, world\")").asString();
  EXPECT_EQ(withPassword.size(), 12u);
  EXPECT_NE(withPassword, withArea);
  EXPECT_NE(withPassword, "Hello, world");
  EXPECT_TRUE(yes("OB_DECSTR(OB_ENCSTR(\"Hello, world\", \"pw\"), \"pw\") == \"Hello, world\""));
  EXPECT_TRUE(yes("OB_DECSTR(OB_ENCSTR(\"Hello, world\")) == \"Hello, world\""));
  EXPECT_TRUE(yes("OB_ENCSTR(\"abc\", \"pw12345678\") == OB_ENCSTR(\"abc\", \"pw123456\")"));
}

TEST_F(ConvertedTable, SharedReadOnlyAndKeylessTablesAreRefusedUntouched) {
  db::closeArea();
  const auto before = bytes("STAFF.DBF");
  struct Case {
    bool shared, readOnly;
    const char* call;
    std::uint16_t error;
  } cases[] = {
      {true, false, "OB_DBFENCR(\"pw\")", 0},  {false, true, "OB_DBFENCR(\"pw\")", 0},
      {true, false, "OB_DBFDECR(\"pw\")", 0},  {false, false, "OB_DBFENCR()", cryptfn::kErrBadArgument},
      {false, false, "OB_DBFENCR(\"\")", cryptfn::kErrBadArgument}, {false, false, "OB_DBFDECR()", cryptfn::kErrBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_EQ(db::useArea("ORBOBX", "STAFF", "", c.shared, c.readOnly), 0);
    EXPECT_FALSE(yes(c.call));
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(rows(), plain);
    db::closeArea();
    EXPECT_TRUE(bytes("STAFF.DBF") == before);
  }
}

}  // namespace
}  // namespace orb::test

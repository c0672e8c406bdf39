// Expressions read from files are data. Every function the libraries
// register is either allowed in a stored expression or refused, as the
// table below says; each refused one, put into a tag's key, a tag's FOR
// condition and a dictionary's TRIGGER, is refused with a message naming
// it and never runs: no file is written and the environment is not read.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "host/core/settings.h"
#include "index/obx_format.h"
#include "services_fixture.h"
#include "startup/startup.h"

namespace orb::test {
namespace {

// The functions an index key, a FOR condition or a dictionary entry may
// call: the expression library but FIELDPUT, the key-type and date helpers
// and what only reads a work area's state.
const std::set<std::string> kAllowed = {
    // expression library
    "AADD", "ABS", "ACLONE", "ALIAS", "ALLTRIM", "ARRAY", "ASC", "ASCAN", "ASIZE", "ASORT", "AT", "AEVAL",
    "BOF", "CDOW", "CHR", "CMONTH", "CTOD", "DATE", "DAY", "DELETED", "DESCEND", "DOW", "DTOC", "DTOS", "EMPTY",
    "EOF", "EVAL", "EXP", "FCOUNT", "FIELD", "FIELDGET", "FIELDNAME", "FOUND", "HARDCR", "INT", "ISALPHA",
    "ISDIGIT", "ISLOWER", "ISUPPER", "LASTREC", "LEFT", "LEN", "LOG", "LOWER", "LTRIM", "MAX", "MEMOLINE",
    "MEMOTRAN", "MIN", "MLCOUNT", "MOD", "MONTH", "PAD", "PADC", "PADL", "PADR", "RAT", "RECCOUNT", "RECNO",
    "REPLICATE", "RIGHT", "ROUND", "RTRIM", "SECONDS", "SELECT", "SPACE", "SQRT", "STOD", "STR", "STRTRAN",
    "STRZERO", "STUFF", "SUBSTR", "TIME", "TRANSFORM", "TRIM", "TYPE", "UPPER", "VAL", "VALTYPE", "YEAR",
    // currency and date-time
    "CTOT", "DATETIME", "DTOT", "HOUR", "MINUTE", "MTON", "NTOM", "SEC", "TTOC", "TTOD", "ISNULL", "NVL",
    // key types and helpers
    "OBCHAR", "OBDATE", "OBLOG", "OBNUM", "OB_DATEVAL", "OB_VALDATE", "OB_NORMEXP", "OB_NORMFIL", "OB_ISSHARE",
    "OB_ISLOCKE", "OB_ISRDONL", "OB_RECCRYP", "OB_DBFCRYP",
    // the state of the work areas
    "DBF", "HEADER", "INDEXKEY", "INDEXORD", "LUPDATE", "NETERR", "RECSIZE", "USED"};

// The arguments a refused function is called with where they would do
// harm if it ran; others are called with two file names.
const std::map<std::string, std::string> kCalls = {
    {"GETENV", "GETENV('ORB_STORED_SECRET')"},
    {"OB_FCOMPRE", "OB_FCOMPRE('T.DBF', 'OUT.CMP')"},
    {"OB_FEXPAND", "OB_FEXPAND('T.DBF', 'OUT.DBF')"},
    {"OB_DBFENCR", "OB_DBFENCR('secret')"},
    {"OB_SETPASS", "OB_SETPASS('secret')"},
    {"FIELDPUT", "FIELDPUT(1, 'X')"},
    {"FILE", "FILE('OUT.CMP')"},
};

// Functions the fixture registers for itself.
const std::set<std::string> kFixture = {"RECTRIG", "LOADINI"};

class StoredExpressions : public ServicesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::startup());
    ServicesTest::SetUp();
    ::setenv("ORB_STORED_SECRET", "SECRET-7Q4Z", 1);
    // Applies the table's dictionary at the pre-open event.
    registerFunction("LOADINI", [](HostCall& c) {
      if (c.getLong(1) == 1) (void)call("_OB_INIINI", {Value::integer(c.getLong(2))});
      c.retLogical(true);
    }, kUseTrigger);
  }
  void TearDown() override {
    settings().trustStoredExpressions = false;
    unregisterFunction("LOADINI");
    ::unsetenv("ORB_STORED_SECRET");
    ServicesTest::TearDown();
  }

  // Every file of the folder with its bytes.
  std::map<std::string, std::vector<std::uint8_t>> folder() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(path("")))
      files[e.path().filename().string()] = bytes(e.path().filename().string());
    return files;
  }

  // T.OBX with tag NAME's key text (at kTagKeyText) or FOR text replaced.
  void patchTag(const std::vector<std::uint8_t>& good, std::uint32_t at, std::uint32_t room, const std::string& text) {
    auto b = good;
    const std::uint32_t tag = obx::get32(&b[obx::kDirectory + obx::kDirHeaderPage]);
    ASSERT_LT(text.size(), room);
    std::memset(&b[tag + at], 0, room);
    std::memcpy(&b[tag + at], text.data(), text.size());
    writeBytes("T.OBX", b);
  }
};

std::string callOf(const std::string& name) {
  auto it = kCalls.find(name);
  return it != kCalls.end() ? it->second : name + "('T.DBF', 'OUT.DBF')";
}

TEST_F(StoredExpressions, EveryFunctionIsAllowedOrRefusedAndARefusedOneNeverRuns) {
  makeTable();
  std::vector<std::string> refused;
  for (const std::string& name : functionNames()) {
    if (kFixture.count(name)) continue;
    const bool allowed = (functionUses(name) & kUseStored) != 0;
    EXPECT_EQ(allowed, kAllowed.count(name) != 0) << name;
    if (!allowed) refused.push_back(name);
  }
  for (const std::string& name : kAllowed) EXPECT_NE(findFunction(name), nullptr) << name;
  ASSERT_GT(refused.size(), 40u);

  const auto good = bytes("T.OBX");
  ASSERT_EQ(obx::get32(&good[obx::kDirectory]) != 0, true);
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    const std::string callText = callOf(name);
    const std::string expected = name + " is not allowed in a stored expression";
    struct Place {
      const char* what;
      std::uint32_t at, room;
      std::string text;
    };
    const Place places[] = {
        {"key", obx::kTagKeyText, obx::kTagKeyTextSize, "NAME + VALTYPE(" + callText + ")"},
        {"FOR", obx::kTagForText, obx::kTagForTextSize, "VALTYPE(" + callText + ") = 'L'"},
    };
    for (const Place& p : places) {
      SCOPED_TRACE(p.what);
      patchTag(good, p.at, p.room, p.text);
      const auto before = folder();
      errors.clear();
      ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].description, "tag NAME in T.OBX: " + expected);
      EXPECT_EQ(db::currentWorkArea()->orderCount, 0);
      // The checker names it; a rebuild from the damaged file refuses it.
      const auto faults = orbobx::checkIndexFile(db::currentWorkArea(), path("T.OBX"));
      ASSERT_EQ(faults.size(), 1u);
      EXPECT_EQ(faults[0], "tag NAME in T.OBX: " + expected);
      std::vector<std::string> lost, refusedTags;
      const auto defs = orbobx::readTagDefinitions(db::currentWorkArea(), path("T.OBX"), lost, &refusedTags);
      EXPECT_EQ(defs.size(), 1u);  // AGE
      EXPECT_TRUE(lost.empty());
      EXPECT_EQ(refusedTags, std::vector<std::string>{"tag NAME in T.OBX: " + expected});
      ASSERT_EQ(db::closeArea(), 0);
      EXPECT_EQ(folder(), before);
    }
    if (functionUses(name) & kUseTrigger) continue;
    // As a dictionary's trigger: a warning, and the function is not installed.
    writeBytes("T.OBX", good);
    const std::string ini = "[OBKEYWORDS]\r\nTRIGGER=" + name + "\r\n";
    writeBytes("T.INI", std::vector<std::uint8_t>(ini.begin(), ini.end()));
    const auto before = folder();
    errors.clear();
    call("OB_SETTRIG", {Value::integer(5), Value::string("LOADINI")});
    ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].severity, kSeverityWarning);
    EXPECT_EQ(errors[0].description, "dictionary T.INI: TRIGGER " + name + " is not a registered trigger function");
    EXPECT_NE(call("OB_SETTRIG").asString(), name);
    db::goTo(1);
    EXPECT_EQ(db::fieldGet("NAME").asString(), "ANN       ");
    ASSERT_EQ(db::closeArea(), 0);
    EXPECT_EQ(folder(), before);
    std::filesystem::remove(path("T.INI"));
  }
  // Nothing anywhere holds the environment's secret.
  for (const auto& [file, content] : folder())
    EXPECT_EQ(std::string(content.begin(), content.end()).find("SECRET-7Q4Z"), std::string::npos) << file;
}

TEST_F(StoredExpressions, MacrosAndBlocksStayWithinTheRestriction) {
  ASSERT_EQ(db::createTable("T", {db::field("NAME", 'C', 10)}, "ORBOBX"), 0);
  ASSERT_EQ(db::useArea("ORBOBX", "T"), 0);
  expr::setVariable("OUTSIDE", Value());
  Value outside;
  ASSERT_EQ(expr::compile("{|| GETENV('ORB_STORED_SECRET')}", nullptr, outside), 0);
  expr::setVariable("OUTSIDE", outside);
  struct Case {
    const char* text;
    ErrCode compile;     // the stored compilation's result
    const char* result;  // when it compiles: what evaluating it gives ("" : fails)
  };
  const Case cases[] = {
      {"UPPER(NAME) + 'x'", 0, "          x"},
      {"GETENV('ORB_STORED_SECRET')", expr::kCompileNotAllowed, nullptr},
      {"(NAME := 'A') = 'A'", expr::kCompileNotAllowed, nullptr},
      {"OB_STEP(@X)", expr::kCompileNotAllowed, nullptr},
      // TYPE() compiles its text as the stored expression that calls it.
      {"TYPE(\"GETENV('ORB_STORED_SECRET')\")", 0, "U"},
      {"TYPE(\"UPPER('a')\")", 0, "C"},
      // A block the expression makes is restricted too; one of the program's is not run.
      {"EVAL({|| UPPER('a')})", 0, "A"},
      {"EVAL({|| GETENV('ORB_STORED_SECRET')})", expr::kCompileNotAllowed, nullptr},
      {"EVAL(OUTSIDE)", 0, ""},
      {"AEVAL({1}, OUTSIDE)[1]", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value block;
    expr::CompileError err;
    ASSERT_EQ(expr::compileStored(c.text, nullptr, block, &err), c.compile) << err.message;
    if (c.compile) continue;
    Value v;
    errors.clear();
    const ErrCode rc = expr::evaluate(block, v);
    if (*c.result == 0) {
      EXPECT_NE(rc, 0);
      EXPECT_FALSE(errors.empty());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(v.asString(), c.result);
    }
  }
  // The program's own code run inside (a trigger at a table event) is not
  // restricted; the restriction holds again after it.
  Value block, v;
  {
    const expr::StoredTexts stored;
    EXPECT_EQ(expr::compile("GETENV('X')", nullptr, block), expr::kCompileNotAllowed);
    {
      const expr::ProgramCode program;
      EXPECT_EQ(expr::compile("GETENV('X')", nullptr, block), 0);
    }
    EXPECT_EQ(expr::compile("GETENV('X')", nullptr, block), expr::kCompileNotAllowed);
  }
  // What the program types is not restricted, and a program that trusts its
  // files lifts the restriction.
  ASSERT_EQ(expr::compile("GETENV('ORB_STORED_SECRET')", nullptr, block), 0);
  ASSERT_EQ(expr::evaluate(block, v), 0);
  EXPECT_EQ(v.asString(), "SECRET-7Q4Z");
  settings().trustStoredExpressions = true;
  ASSERT_EQ(expr::compileStored("GETENV('ORB_STORED_SECRET')", nullptr, block), 0);
  ASSERT_EQ(expr::evaluate(block, v), 0);
  EXPECT_EQ(v.asString(), "SECRET-7Q4Z");
  ASSERT_EQ(db::closeArea(), 0);
}

TEST_F(StoredExpressions, OrbtoolRefusesAStoredKeyUnlessTrusted) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  makeTable();
  const auto good = bytes("T.OBX");
  patchTag(good, obx::kTagKeyText, obx::kTagKeyTextSize, "NAME + GETENV('ORB_STORED_SECRET')");
  const auto hostile = bytes("T.OBX");
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  const std::string message = "tag NAME in T.OBX: GETENV is not allowed in a stored expression";
  auto out = capture(cd + "check T 2>&1");
  ASSERT_FALSE(out);
  out = capture(cd + "check T 2>&1; true");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(message), std::string::npos) << *out;
  out = capture(cd + "reindex T 2>&1; echo rc=$?");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(message), std::string::npos) << *out;
  EXPECT_NE(out->find("rc=3"), std::string::npos) << *out;
  EXPECT_EQ(bytes("T.OBX"), hostile);
  // User-typed expressions are not restricted; --trust-expressions lets the file's run.
  out = capture(cd + "eval \"LEN(GETENV('ORB_STORED_SECRET'))\"");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("11"), std::string::npos) << *out;
  EXPECT_TRUE(capture(cd + "reindex T --trust-expressions"));
  EXPECT_TRUE(capture(cd + "check T --trust-expressions"));
}

}  // namespace
}  // namespace orb::test

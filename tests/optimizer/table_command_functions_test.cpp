// The command layer's functions (Q7_COUNTFO, Q7_DBEVAL, Q7_LISTFOR,
// Q7_TOTALFO) called as a program calls them, against the host's plain
// commands on the same records: conditions as texts, as blocks alone and as
// a parenthesised variable, with SET EXACT on and off; their errors; and
// the filtered GO TOP that reads no record outside the bitmap.
#include <sstream>

#include "host/api/db_commands.h"
#include "host/expr/expr.h"
#include "optimizer/command_layer.h"
#include "optimizer_fixture.h"
#include "table_fixture_q7.h"

namespace orb::test {
namespace {

class CommandFunctions : public OptimizedTableTest {
 protected:
  // 60 records: STATE of four (one padded short of the width), AGE 20..29,
  // LAST Pnn; tags on STATE and AGE.
  void people(bool shared = false) {
    static const char* const states[] = {"IL", "CA", "NY", "T "};
    std::vector<std::vector<Value>> rows;
    for (int r = 1; r <= 60; ++r)
      rows.push_back(customer("P" + std::to_string(r), "F", states[r % 4], 20 + r % 10, r % 3 == 0, 1990,
                              r * 10.0));
    createCustomers(rows);
    ASSERT_EQ(db::ordCreate("", "STATE", "STATE"), 0);
    ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
    ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
    if (shared) {
      db::closeAll();
      ASSERT_EQ(db::useArea("ORBOBX", "CUST", "CUSTOMER", true, false), 0);
    }
  }

  static Value eval(const std::string& text) {
    Value v;
    EXPECT_EQ(expr::evaluateText(text, db::currentWorkArea(), v), 0) << text;
    return v;
  }

  static std::uint32_t plainCount(const std::string& cond) {
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = cond;
    std::uint32_t n = 0;
    EXPECT_EQ(db::makeScope(c, scope), 0) << cond;
    EXPECT_EQ(db::count(scope, n), 0) << cond;
    return n;
  }
};

// Each condition counted by Q7_COUNTFO given as text, as a block alone and
// as "(C)" with C holding the text, and visited by Q7_DBEVAL, against the
// plain COUNT; the text and variable forms reach the optimizer.
TEST_F(CommandFunctions, CountAndDbevalAgreeWithPlainCountInEveryForm) {
  people();
  const char* const conditions[] = {
      "STATE = 'IL'",  "STATE = 'IL '", "STATE = 'IL   '", "STATE == 'IL '", "STATE = 'T'",
      "STATE = 'T '",  "STATE = ''",    "AGE = 27",        "AGE > 23 .AND. STATE = 'CA'",
      "STATE = 'I'",   "STATE $ 'IL CA'", "!(STATE = 'NY ')"};
  for (const bool exact : {false, true}) {
    settings().exact = exact;
    for (const char* cond : conditions) {
      SCOPED_TRACE(std::string(cond) + (exact ? " (EXACT ON)" : " (EXACT OFF)"));
      const std::uint32_t want = plainCount(cond);
      const std::string quoted = "[" + std::string(cond) + "]";
      optimizer::state().lastCount = 99999;
      EXPECT_EQ(eval("Q7_COUNTFO(" + quoted + ")").asInteger(), want);
      EXPECT_EQ(eval("Q7_COUNTFO(NIL, {|| " + std::string(cond) + "})").asInteger(), want);
      expr::setVariable("C", Value::string(cond));
      optimizer::state().lastCount = 99999;
      EXPECT_EQ(eval("Q7_COUNTFO('(C)', {|| (C)})").asInteger(), want);
      EXPECT_NE(optimizer::state().lastCount, 99999u) << "the variable's condition was not analysed";
      expr::setVariable("N", Value::integer(0));
      eval("Q7_DBEVAL({|| N := N + 1}, '(C)', {|| (C)})");
      Value n;
      ASSERT_TRUE(expr::getVariable("N", n));
      EXPECT_EQ(n.asInteger(), want);
    }
  }
  EXPECT_TRUE(errors.empty());
}

// A condition that does not compile, or gives no logical value, raises the
// host's error (the plain count's), with or without the optimizer.
TEST_F(CommandFunctions, BadConditionsRaiseTheirErrors) {
  people();
  struct Case {
    const char* call;
    std::uint16_t subCode;
  } const cases[] = {{"Q7_COUNTFO('AGE <')", 0},
                     {"Q7_COUNTFO('LAST')", 1066},
                     {"Q7_COUNTFO(NIL, {|| LAST})", 1066},
                     {"Q7_DBEVAL({|| .T.}, 'AGE <')", 0}};
  for (const bool optimize : {true, false}) {
    optimizer::state().settings.optimize = optimize;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      errors.clear();
      Value v;
      EXPECT_NE(expr::evaluateText(c.call, db::currentWorkArea(), v), 0);
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front().subsystem, "BASE");
      if (c.subCode) {
        EXPECT_EQ(errors.front().subCode, c.subCode);
      }
    }
  }
}

// Q7_LISTFOR lists what LIST FOR lists (to the console and to a file),
// optimized or not, and a NEXT scope is kept; Q7_TOTALFO's table equals
// TOTAL FOR's.
TEST_F(CommandFunctions, ListAndTotalMatchTheHostCommands) {
  people();
  const std::string cond = "STATE = 'CA' .AND. AGE > 22";
  auto plainList = [&](const std::string& forText, std::optional<std::uint32_t> next = {}) {
    std::ostringstream out;
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = forText;
    c.next = next;
    EXPECT_EQ(db::makeScope(c, scope), 0);
    EXPECT_EQ(db::list(out, {"LAST", "AGE"}, scope), 0);
    return out.str();
  };
  std::ostringstream console;
  db::setConsole(&console);
  for (const bool optimize : {true, false}) {
    optimizer::state().settings.optimize = optimize;
    console.str("");
    eval("Q7_LISTFOR(.F., {'LAST', {|| AGE}}, .T., [" + cond + "])");
    EXPECT_EQ(console.str(), plainList(cond));
    EXPECT_FALSE(console.str().empty());
  }
  optimizer::state().settings.optimize = 1;
  console.str("");
  ASSERT_EQ(db::goTo(5), 0);
  eval("Q7_LISTFOR(.F., {'LAST', 'AGE'}, .F., [" + cond + "], NIL, NIL, 20)");
  ASSERT_EQ(db::goTo(5), 0);
  {
    std::ostringstream out;
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = cond;
    c.next = 20;
    ASSERT_EQ(db::makeScope(c, scope), 0);
    ASSERT_EQ(db::list(out, {"LAST", "AGE"}, scope), 0);
    EXPECT_EQ(console.str(), out.str());
  }
  db::setConsole(nullptr);
  eval("Q7_LISTFOR(.T., {'LAST'}, .T., [" + cond + "], NIL, NIL, NIL, NIL, NIL, .F., 'LISTED')");
  ASSERT_EQ(db::goTop(), 0);
  std::ostringstream off;
  {
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = cond;
    ASSERT_EQ(db::makeScope(c, scope), 0);
    ASSERT_EQ(db::list(off, {"LAST"}, scope, true), 0);
  }
  const std::vector<std::uint8_t> file = bytes("LISTED.TXT");
  EXPECT_EQ(std::string(file.begin(), file.end()), off.str());

  eval("Q7_TOTALFO('OPTTOTAL', {|| STATE}, {'SALARY'}, [" + cond + "])");
  {
    ScopeInfo scope;
    db::ScopeClauses c;
    c.forText = cond;
    ASSERT_EQ(db::makeScope(c, scope), 0);
    ASSERT_EQ(db::totalOn("STATE", "PLAINTOT", {"SALARY"}, scope), 0);
  }
  db::closeAll();
  const std::vector<std::uint8_t> a = bytes("OPTTOTAL.DBF"), b = bytes("PLAINTOT.DBF");
  ASSERT_GT(a.size(), 32u);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin() + 32, a.end(), b.begin() + 32));  // past the date of the header
  EXPECT_TRUE(errors.empty());
}

// GO TOP under a fully optimized filter moves to the first record of the
// bitmap without reading a record outside it (in natural order and in a
// tag's order); a shared open says which record it read last.
TEST_F(CommandFunctions, FilteredGoTopReadsNoRecordOutsideTheBitmap) {
  people(true);
  for (const char* focus : {"", "AGE", "STATE"}) {
    SCOPED_TRACE(focus);
    ASSERT_EQ(db::ordSetFocus(*focus ? Value::string(focus) : Value::integer(0)), 0);
    ASSERT_EQ(db::setFilter("STATE = 'NY'"), 0);
    db::currentWorkArea()->lastRecordRead = 0;
    ASSERT_EQ(db::goTop(), 0);
    const std::uint32_t first = db::recno();
    EXPECT_EQ(areaState().filterState, optimizer::kLevelFull);
    const std::uint32_t read = db::currentWorkArea()->lastRecordRead;
    EXPECT_TRUE(read == 0 || read == first) << "read record " << read;
    EXPECT_EQ(db::fieldGet("STATE").asString(), "NY");
    ASSERT_EQ(db::clearFilter(), 0);
  }
}

// An .AND. of a rare and a common key: the rare side is scanned and the
// common one tested on its records (explain says so); the counts, the
// filtered walk and the remainder are the plain evaluation's, also when the
// rare side is empty.
TEST_F(CommandFunctions, AndOfARareAndACommonKeyTestsTheCommonSide) {
  std::vector<std::vector<Value>> rows;
  for (int r = 1; r <= 3000; ++r)
    rows.push_back(customer("P" + std::to_string(r), "F", r % 50 == 0 ? "IL" : "CA", r % 300 == 0 ? 99 : 20 + r % 40,
                            r % 10 != 0, 1990, r * 1.0));
  createCustomers(rows);
  ASSERT_EQ(db::ordCreate("", "STATE", "STATE"), 0);
  ASSERT_EQ(db::ordCreate("", "AGE", "AGE"), 0);
  ASSERT_EQ(db::ordCreate("", "MARRIED", "MARRIED"), 0);
  ASSERT_EQ(db::ordSetFocus(Value::integer(0)), 0);
  struct Case {
    const char* cond;
    const char* tested;  // the term tested on the other side's records, "" = none
  } const cases[] = {{"AGE = 99 .AND. MARRIED", "MARRIED"},
                     {"MARRIED .AND. AGE = 99", "MARRIED"},
                     {"STATE = 'CA' .AND. AGE = 99", "STATE='CA'"},
                     {"AGE = 98 .AND. MARRIED", ""},  // no key: nothing to test
                     {"STATE = 'IL' .AND. MARRIED", ""},
                     {"AGE = 99 .AND. MARRIED .AND. STATE = 'CA'", "MARRIED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cond);
    const std::uint32_t want = plainCount(c.cond);
    std::uint32_t got = 0;
    ASSERT_EQ(optimizer::countFor(db::currentWorkArea(), c.cond, got), 0);
    EXPECT_EQ(got, want);
    EXPECT_EQ(filtered(c.cond, true), filtered(c.cond, false));
    const optimizer::Explanation e = optimizer::explain(db::currentWorkArea(), c.cond);
    std::string tested;
    for (const optimizer::ExplainedTerm& t : e.terms)
      if (t.tested) tested = t.text;
    EXPECT_EQ(tested, c.tested);
  }
}

}  // namespace
}  // namespace orb::test

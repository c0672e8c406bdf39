// Names in work areas: fields of the compile area, ALIAS->FIELD, memory
// variables, assignment, the record functions and the record-buffer path.
#include <gtest/gtest.h>

#include <cstring>

#include "expr_fake_area.h"
#include "expr_test_util.h"
#include "host/core/text.h"

namespace orb::test {
namespace {

// Two table-less areas, PEOPLE and TOWNS, are installed for each test, and expressions are
// compiled and evaluated against them. Reads and writes go through the fake method table to the
// rows, except where a test fills the record buffer. Field order matters throughout: FIELDGET and
// FIELDPUT count from 1, while fieldDependencies and isFieldReference count from 0. Both areas
// have a LAST field, so a name resolved in the wrong area shows up as a wrong value.
std::vector<FieldInfo> peopleFields() {
  return {fakeField("LAST", kFieldCharacter, 20), fakeField("FIRST", kFieldCharacter, 15),
          fakeField("AGE", kFieldNumeric, 3), fakeField("HIREDATE", kFieldDate, 8),
          fakeField("MARRIED", kFieldLogical, 1), fakeField("SALARY", kFieldNumeric, 8, 2)};
}

// Builds one row in the order of peopleFields. The hire date is given as year, month and day
// digits, as in "19830124".
std::vector<Value> person(const std::string& last, const std::string& first, int age, const char* hired,
                          bool married, double salary) {
  // Character fields hold their full width, so short names are filled with blanks; resize would
  // also cut a longer one.
  auto pad = [](std::string s, std::size_t n) { s.resize(n, ' '); return s; };
  return {Value::string(pad(last, 20)), Value::string(pad(first, 15)), Value::integer(age, 3),
          Value::date(julianFromDigits(hired)), Value::logical(married), Value::number(salary, 8, 2)};
}

class ExprFields : public ::testing::Test {
 protected:
  ExprFields()
      : people_(1, "PEOPLE", peopleFields(),
                {person("Smith", "Anna", 25, "19830124", true, 1234.5),
                 person("Jones", "Bob", 31, "19900301", false, 99.0)}),
        towns_(2, "TOWNS", {fakeField("NAME", kFieldCharacter, 10), fakeField("LAST", kFieldCharacter, 4)},
               {{Value::string("Oslo      "), Value::string("XXXX")}}) {
    areas::select(1);
  }
  ExprEnvironment env_;
  // Declared after env_, so both areas are removed before the environment is destroyed.
  ScopedFakeArea people_, towns_;
};

TEST_F(ExprFields, FieldsAndTheirWidths) {
  struct Case {
    const char* text;
    // A field read alone keeps its own width, but arithmetic widens to ten: AGE shows as " 25" and
    // AGE + 1 as 26 after eight blanks. An error in a qualified name points past the arrow, at 7
    // for TOWNS->NOPE.
    const char* shown;
  } cases[] = {
      {"LAST", "Smith               "},          {"TRIM(last) + ', ' + first", "Smith, Anna           "},
      {"AGE", " 25"},                            {"STR(AGE)", " 25"},
      {"AGE + 1", "        26"},                 {"SALARY", " 1234.50"},
      {"HIREDATE", "01/24/83"},                  {"DTOS(HIREDATE)", "19830124"},
      {"MARRIED", ".T."},                        {"AGE > 22 .AND. AGE < 30", ".T."},
      {"UPPER(LAST) + UPPER(FIRST)", "SMITH               ANNA           "},
      {"HIREDATE = CTOD('01/24/83')", ".T."},    {"people->age", " 25"},
      {"FIELD->AGE * 2", "        50"},          {"_FIELD->AGE", " 25"},
      {"TOWNS->NAME", "Oslo      "},            {"TOWNS->LAST + LAST", "XXXXSmith               "},
      {"2->NAME", "Oslo      "},                {"RECNO()", "         1"},
      {"RECCOUNT()", "         2"},              {"LASTREC()", "         2"},
      {"FCOUNT()", "         6"},                {"FIELDNAME(3)", "AGE"},
      {"FIELDGET(3)", " 25"},                    {"FIELDGET(99)", "NIL"},
      {"ALIAS()", "PEOPLE"},                     {"ALIAS(2)", "TOWNS"},
      {"SELECT('towns')", "         2"},         {"DELETED()", ".F."},
      {"EOF()", ".F."},                          {"TOWNS->NOPE", "<compile 14@7>"},
      {"LASTNAMEXYZ", "<compile 14@0>"},        {"LAST = 'Smi'", ".T."},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.text), c.shown) << c.text;
}

TEST_F(ExprFields, TenSignificantCharacters) {
  // The name fills all ten significant characters, so whatever follows them in the expression is
  // ignored.
  ScopedFakeArea longNames(3, "LONGN", {fakeField("CUSTOMERNO", kFieldNumeric, 5)}, {{Value::integer(7, 5)}});
  EXPECT_EQ(show("customernoXYZ + 1", longNames.get()), "         8");
  EXPECT_EQ(show("LONGN->CUSTOMERNOX"), "    7");
}

TEST_F(ExprFields, BlocksKeepTheirAreaAndFollowTheRecord) {
  Value block;
  ASSERT_EQ(expr::compile("TRIM(LAST) + STR(RECNO(), 2)", people_.get(), block), 0);
  // Evaluation must switch back to PEOPLE by itself: in TOWNS, LAST would give "XXXX".
  areas::select(2);
  Value v;
  ASSERT_EQ(expr::evaluate(block, v), 0);
  EXPECT_EQ(v.asString(), "Smith 1");
  EXPECT_EQ(areas::currentNumber(), 2);  // selection restored
  people_.get()->recordNumber = 2;
  ASSERT_EQ(expr::evaluate(block, v), 0);
  EXPECT_EQ(v.asString(), "Jones 2");
  // There are only two rows, so fakeGetValue leaves the blank item untouched; TRIM yields an empty
  // string and STR(3, 2) adds " 3".
  people_.get()->recordNumber = 3;  // phantom record: blank fields
  ASSERT_EQ(expr::evaluate(block, v), 0);
  EXPECT_EQ(v.asString(), " 3");

  // With params and a text that is one block literal.
  ASSERT_EQ(expr::compile("{|n, s| AGE * n + LEN(s)}", people_.get(), block), 0);
  // Moves off the phantom record so that AGE is 25 again: 25 * 2 + 3 gives 53.
  people_.get()->recordNumber = 1;
  const Value args[] = {Value::integer(2), Value::string("abc")};
  ASSERT_EQ(block.asBlock()->eval(args, v), 0);
  EXPECT_EQ(v.asInteger(), 53);
  EXPECT_EQ(block.asBlock()->text(), "{|n, s| AGE * n + LEN(s)}");
}

TEST_F(ExprFields, ClosedAreaIsARuntimeError) {
  Value block;
  {
    ScopedFakeArea temp(5, "TEMP", {fakeField("X", kFieldNumeric, 2)}, {{Value::integer(4, 2)}});
    // Reaches the same field by alias and through the compile area, 4 + 4, so both kinds of
    // reference are bound before the area goes away.
    ASSERT_EQ(expr::compile("TEMP->X + X", temp.get(), block), 0);
    Value v;
    ASSERT_EQ(expr::evaluate(block, v), 0);
    EXPECT_EQ(v.asInteger(), 8);
  }
  Value v;
  // The block outlives its area, which the scope's end removed; evaluation has to notice this and
  // report an error instead of using the old area.
  EXPECT_NE(expr::evaluate(block, v), 0);
  ASSERT_TRUE(env_.last);
  EXPECT_EQ(env_.last->genCode, gen::kNoAlias);
}

TEST_F(ExprFields, AssignmentToFieldsVariablesAndElements) {
  expr::setVariable("nCount", Value::integer(1));
  EXPECT_EQ(show("nCount := nCount + 41"), "        42");
  Value v;
  ASSERT_TRUE(expr::getVariable("NCOUNT", v));
  EXPECT_EQ(v.asInteger(), 42);
  EXPECT_EQ(show("M->nCount"), "        42");
  // The assignment yields the assigned value at width ten, but fakePutValue stores it in the
  // field's format, so the next read is three wide.
  EXPECT_EQ(show("AGE := 40"), "        40");
  EXPECT_EQ(show("AGE"), " 40");
  EXPECT_EQ(show("FIELDPUT(3, 26)"), "        26");
  EXPECT_EQ(show("AGE"), " 26");
  expr::setVariable("A", Value::array(ValueArray{Value::integer(1), Value::integer(2)}));
  // A parenthesised list yields its last value, so this shows the element after the store.
  EXPECT_EQ(show("(A[2] := 'x', A[2])"), "x");
  EXPECT_EQ(show("EVAL({|n| n := n * 2, n}, 21)"), "        42");
}

TEST_F(ExprFields, RecordBufferPathReadsCharacterFields) {
  WorkArea* a = people_.get();
  // Each offset adds the previous field's width, starting at 1: 1 + 20 = 21, 21 + 15 = 36, and so
  // on to 48 + 8 = 56, the buffer's size.
  a->fieldOffsets = {1, 21, 36, 39, 47, 48};
  a->recordBuffer.assign(56, ' ');
  // The buffer differs from the row on purpose: "Buffered" or "Smith" tells which path served the
  // read.
  std::memcpy(a->recordBuffer.data() + 1, "Buffered", 8);
  a->bufferValid = 1;
  EXPECT_EQ(show("TRIM(LAST)"), "Buffered");
  EXPECT_EQ(show("AGE"), " 25");  // other types still through getValue
  a->triggersActive = 1;           // a read trigger must see every read
  EXPECT_EQ(show("TRIM(LAST)"), "Smith");
  a->triggersActive = 0;
  a->bufferValid = 0;              // not loaded: only the driver can load it
  EXPECT_EQ(show("TRIM(LAST)"), "Smith");
}

TEST_F(ExprFields, DependenciesAndFieldReferences) {
  Value block;
  ASSERT_EQ(expr::compile("UPPER(LAST) + FIRST + LAST + TOWNS->NAME", people_.get(), block), 0);
  // LAST is used twice but listed once, and TOWNS->NAME is left out because it belongs to another
  // area.
  EXPECT_EQ(expr::fieldDependencies(block), (std::vector<std::uint16_t>{0, 1}));
  // 99 lies outside the six fields, so the 2 expected below must have been written by the call.
  std::uint16_t f = 99;
  EXPECT_FALSE(expr::isFieldReference(block, f));
  ASSERT_EQ(expr::compile("age", people_.get(), block), 0);
  EXPECT_TRUE(expr::isFieldReference(block, f));
  EXPECT_EQ(f, 2);
}

}  // namespace
}  // namespace orb::test

// The key-type functions, the date, name and area helpers, and bad input to
// every host-callable function of the driver: each answers its neutral
// value, sets its last-error code, raises nothing and leaves the table and
// its index as they were.
#include "host/core/settings.h"
#include "host/core/symbols.h"
#include "key_functions_fixture.h"

namespace orb::test {
namespace {

// An expression and what the ? command shows of its value.
struct Shown {
  const char* text;
  const char* shows;
};

class Helpers : public KeyFunctionsTest {
 protected:
  // The value of an expression as the ? command shows it, leading blanks cut.
  static std::string shown(const std::string& text) {
    std::string s = expr::displayString(ev(text));
    return s.substr(std::min(s.size(), s.find_first_not_of(' ')));
  }
};

TEST_F(Helpers, DriverFunctionsAreCalledDirectly) {
  // Like the standard library: no HostCall between the compiled key and them.
  for (const char* f : {"OBCHAR", "OBNUM", "OBDATE", "OBLOG", "OB_KEYNO", "OB_KEYCOUN", "OB_SETSCOP", "_OBCONDSET"})
    EXPECT_NE(directFunction(findFunction(f)), nullptr) << f;
}

TEST_F(Helpers, KeyTypeConversions) {
  const Shown cases[] = {
      {"'[' + OBCHAR(15) + ']'", "[               ]"},
      {"LEN(OBCHAR('x'))", "10"},
      {"'[' + OBCHAR(5, '  abc  ') + ']'", "[abc  ]"},
      {"OBCHAR(2, 'abc')", "ab"},
      {"'[' + OBCHAR(4, .T.) + ']'", "[T   ]"},
      {"OBCHAR(8, STOD('20261224'))", "20261224"},
      {"'[' + OBCHAR(6, 42) + ']'", "[42    ]"},
      {"'[' + OBCHAR(, '  as is  ') + ']'", "[  as is  ]"},
      {"LEN(OBCHAR(3, {1, 2}))", "3"},
      {"OBNUM('12.5')", "12.5"},
      {"OBNUM(NIL)", "0"},
      {"OBNUM(.T.)", "1"},
      {"OBNUM(7)", "7"},
      {"OBNUM(STOD('20261224')) = OB_DATEVAL(STOD('20261224'))", ".T."},
      {"DTOS(OBDATE(NIL))", ""},
      {"DTOS(OBDATE(OB_DATEVAL(STOD('19991231'))))", "19991231"},
      {"DTOS(OBDATE(CTOD('12/24/26')))", "19261224"},
      {"DTOS(OBDATE('12/24/26'))", "19261224"},
      {"OBLOG('y')", ".T."},
      {"OBLOG('yes')", ".T."},
      {"OBLOG('.t.')", ".T."},
      {"OBLOG('TRUE')", ".T."},
      {"OBLOG('')", ".F."},
      {"OBLOG('.')", ".F."},
      {"OBLOG(' T')", ".F."},
      {"OBLOG('F')", ".F."},
      {"OBLOG(0)", ".F."},
      {"OBLOG(-2)", ".T."},
      {"OBLOG(DATE())", ".F."},
      {"OBLOG(.T.)", ".T."},
  };
  for (const Shown& c : cases) EXPECT_EQ(shown(c.text), c.shows) << c.text;
  settings().exact = true;
  EXPECT_EQ(shown("OBLOG('yes')"), ".F.");
  EXPECT_EQ(shown("OBLOG('y  ')"), ".T.");
  settings().exact = false;
}

TEST_F(Helpers, DatesAndNames) {
  // Day numbers round-trip for every date over a long range.
  for (int offset = -800000; offset <= 800000; offset += 997) {
    const std::string d = "(STOD('20000101') + " + std::to_string(offset) + ")";
    ASSERT_TRUE(ev("OB_VALDATE(OB_DATEVAL(" + d + ")) = " + d).asLogical()) << offset;
  }
  EXPECT_EQ(shown("OB_DATEVAL('x')"), "0");
  EXPECT_EQ(shown("DTOS(OB_VALDATE('x'))"), "");
  expr::setVariable("E", Value::string("upper(  name ) + 'a  b'  +  \"c  D\""));
  const Shown cases[] = {
      {"OB_NORMEXPR(E)", "UPPER( NAME ) + 'a  b' + \"c  D\""},
      {"OB_NORMEXPR(12)", ""},
      {"OB_NORMFILE('  data/sub/verylongname.dbf  ')", "VERYLONG"},
      {"OB_NORMFILE('data/sub/verylongname.dbf', .T.)", "DATA/SUB/VERYLONG"},
      {"OB_NORMFILE('data/sub/verylongname.dbf', .F., .T.)", "VERYLONG.DBF"},
      {"OB_NORMFILE('a.b', .T., .T.)", "A.B"},
      {"OB_NORMFILE(3)", ""},
  };
  for (const Shown& c : cases) EXPECT_EQ(shown(c.text), c.shows) << c.text;
}

TEST_F(Helpers, AreaState) {
  // Without a table.
  for (const char* f : {"OB_ISSHARED()", "OB_ISLOCKED()", "OB_ISRDONLY()"}) EXPECT_FALSE(ev(f).asLogical()) << f;
  EXPECT_EQ(num("OB_DBFCRYPT()"), 0);
  EXPECT_EQ(num("OB_RECCRYPT()"), 0);
  makeStaff({1, 2});
  EXPECT_FALSE(ev("OB_ISSHARED()").asLogical());
  EXPECT_EQ(num("OB_DBFCRYPT()"), 1);
  EXPECT_EQ(num("OB_RECCRYPT()"), 1);
  db::closeAll();
  ASSERT_EQ(db::useArea("ORBOBX", "STAFF", "", true, true), 0);
  EXPECT_TRUE(ev("OB_ISSHARED()").asLogical());
  EXPECT_TRUE(ev("OB_ISRDONLY()").asLogical());
  EXPECT_FALSE(ev("OB_ISLOCKED()").asLogical());
  EXPECT_TRUE(db::flock());
  EXPECT_TRUE(ev("OB_ISLOCKED()").asLogical());
}

TEST_F(Helpers, BadInputAnswersNeutrallyAndChangesNothing) {
  makeStaff({5000, 12000, 8000});
  ASSERT_EQ(db::ordCreate("", "NAME", "NAME"), 0);
  ASSERT_EQ(db::ordCreate("", "WORDS", "OBCHAR(10)"), 0);
  ASSERT_EQ(db::commit(), 0);
  const auto table = bytes("STAFF.DBF"), index = bytes("STAFF.OBX");
  struct Case {
    const char* text;
    const char* shows;
    int error;
    const char* focus;  // controlling order for the call ("" = natural order)
  } cases[] = {
      {"OB_SETSCOP(0, 'A')", "NIL", 621, ""},
      {"OB_CLRSCOP()", "NIL", 621, ""},
      {"OB_SETSCOP(0, 12)", "NIL", 0, "NAME"},          // wrong type: nothing changes
      {"OB_SETSCOP(0, {1})", "NIL", 626, "NAME"},       // not a key type
      {"OB_SETSCOP('x')", "NIL", 0, "NAME"},
      {"OB_FINDREC()", ".F.", 625, "NAME"},
      {"OB_FINDREC('2')", ".F.", 625, "NAME"},
      {"OB_FINDREC(-1)", ".F.", 0, "NAME"},
      {"OB_FINDREC(2)", ".F.", 621, ""},
      {"OB_KEYADD(, , {1})", ".F.", 625, "WORDS"},
      {"OB_KEYADD(, , 5)", ".F.", 626, "WORDS"},
      {"OB_KEYADD()", ".F.", 613, "WORDS"},
      {"OB_KEYADD(99)", ".F.", 0, "NAME"},              // no such order
      {"OB_KEYADD({1}, 'NOFILE')", ".F.", 0, "NAME"},
      {"OB_KEYDROP()", ".F.", 642, "WORDS"},
      {"OB_KEYADD('NAME')", ".F.", 640, "NAME"},
      {"OB_KEYDATA(99)", "NIL", 0, "NAME"},
      {"OB_KEYNO({})", "1", 0, "NAME"},                 // no order: the record number
      {"OB_KEYCOUN(-3)", "3", 0, "NAME"},
      {"OB_INDEXNA('NOSUCH')", "", 0, "NAME"},
      {"LEN(OB_TAGS(.T.))", "0", 0, "NAME"},
      {"OB_SKIP0RE('x')", ".F.", 0, "NAME"},
      {"_OBCONDSET({1}, 2, 'x')", ".T.", 0, "NAME"},
      {"OBCHAR(-5, 'abc')", "", 0, "NAME"},
      {"OB_DATEVAL()", "0", 0, "NAME"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db::ordSetFocus(*c.focus ? Value::string(c.focus) : Value::integer(0)), 0);
    ASSERT_EQ(db::goTo(1), 0);
    const std::size_t errorsBefore = errors.size();
    EXPECT_EQ(shown(c.text), c.shows) << c.text;
    EXPECT_EQ(num("OB_ERROR()"), c.error) << c.text;
    EXPECT_EQ(errors.size(), errorsBefore) << c.text;  // nothing raised
  }
  ev("_OBCONDSET()");
  db::closeAll();
  EXPECT_EQ(bytes("STAFF.DBF"), table);
  EXPECT_EQ(bytes("STAFF.OBX"), index);
  // Without any table at all.
  for (const char* f : {"OB_KEYNO()", "OB_KEYCOUN()"}) EXPECT_EQ(num(f), 0) << f;
  EXPECT_TRUE(ev("OB_KEYDATA()").isNil());
  EXPECT_FALSE(ev("OB_KEYADD(, , 'X')").asLogical());
  EXPECT_FALSE(ev("OB_FINDREC(1)").asLogical());
  EXPECT_EQ(num("OB_ERROR()"), 621);
}

}  // namespace
}  // namespace orb::test

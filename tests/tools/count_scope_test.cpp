// orbtool's walks with their fast paths against the plain ones: count over
// an order's scope without a FOR condition answers from the tag's key
// counts, and count and sum over the natural order answer a number field
// compared with a literal from the record bytes; each must give what the
// evaluator gives record by record.
#include "cli_fixture.h"

namespace orb::test {
namespace {

TEST_F(Cli, ScopeCountsAgreeWithTheWalk) {
  ASSERT_EQ(run("create p NAME:C:6 AGE:N:3").code, 0);
  ASSERT_EQ(run("append p --count 300 'NAME=CHR(65 + RECNO() % 26)' 'AGE=RECNO() % 70'").code, 0);
  ASSERT_EQ(run("delete p --for 'RECNO() % 7 = 0'").code, 0);
  ASSERT_EQ(run("index p --tag AGE --on AGE").code, 0);
  ASSERT_EQ(run("index p --tag YOUNG --on NAME --for 'AGE < 30'").code, 0);
  const char* const selections[] = {"--order AGE", "--order AGE --scope 23:29", "--order AGE --scope 69",
                                    "--order AGE --scope 80:90", "--order YOUNG --scope B:K", "--order YOUNG"};
  for (const char* sel : selections) {
    SCOPED_TRACE(sel);
    const Result counted = run(std::string("count p ") + sel);
    // The same records walked one by one (a FOR that every record passes).
    const Result walked = run(std::string("count p ") + sel + " --for '.T.' --no-optimize");
    ASSERT_EQ(counted.code, 0) << counted.err;
    ASSERT_EQ(walked.code, 0) << walked.err;
    EXPECT_EQ(counted.out, walked.out);
  }
}

TEST_F(Cli, RecordByteConditionsAgreeWithTheEvaluator) {
  ASSERT_EQ(run("create q AGE:N:4 PAY:N:8:2 NAME:C:4").code, 0);
  // Blank, negative, fractional and full-width numbers among the records.
  ASSERT_EQ(run("append q --count 400 'AGE=IIF(RECNO() % 9 = 0, 0, RECNO() % 120 - 20)' "
                "'PAY=(RECNO() % 37) * 12.25 - 100' 'NAME=STR(RECNO(),4)'").code,
            0);
  ASSERT_EQ(run("replace q --for 'RECNO() % 11 = 0' 'AGE=9999'").code, 0);
  const char* const conditions[] = {"AGE > 50",  "AGE >= 50", "AGE < 0",     "AGE <= -5", "AGE = 0",
                                    "AGE != 99", "AGE # 0",   "60 < AGE",    "PAY > 12.5", "PAY = 47",
                                    "PAY <= -100", "AGE == 9999", "AGE > 100000"};
  for (const char* c : conditions) {
    SCOPED_TRACE(c);
    for (const char* cmd : {"count q", "sum q PAY"}) {
      const std::string fast = run(std::string(cmd) + " --for '" + c + "'").out;
      const std::string plain = run(std::string(cmd) + " --for '(" + c + ") .AND. .T.' --no-optimize").out;
      EXPECT_EQ(fast, plain) << cmd;
    }
  }
}

}  // namespace
}  // namespace orb::test

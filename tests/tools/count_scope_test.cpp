// orbtool count over an order's scope without a FOR condition answers from
// the tag's key counts; it must give what walking the scope gives, for
// plain, conditional and scoped orders, with deleted records.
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

}  // namespace
}  // namespace orb::test

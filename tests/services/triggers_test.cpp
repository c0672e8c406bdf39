#include <utility>

#include "services_fixture.h"

namespace orb::test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ServicesTest, RecordingTriggerSeesEveryEventWithItsArguments) {
  makeTable();
  struct Step {
    const char* what;
    std::function<void()> run;
    Lines events;
  };
  const std::vector<Step> steps = {
      {"open", [&] { openRecorded(); }, {"1 1 0 'T'", "2 1 0"}},
      {"browse", [&] {
         ASSERT_EQ(db::ordSetFocus(Value::string("NAME")), 0);
         ASSERT_EQ(db::goTop(), 0);
         (void)db::fieldGet("NAME");
         ASSERT_EQ(db::skip(), 0);
         (void)db::fieldGet("AGE");
       }, {"10 1 1 'ANN       '", "10 1 2 40"}},
      {"append", [&] { ASSERT_EQ(db::append(), 0); }, {"4 1 0"}},
      {"edit", [&] {
         ASSERT_EQ(db::fieldPut("NAME", Value::string("DAN")), 0);
         ASSERT_EQ(db::goTo(1), 0);
       }, {"9 1 1 'DAN'", "3 1 0", "10 1 1 'DAN       '", "10 1 2 0"}},
      // The old keys are taken as the record gets hot, the new ones after the
      // update event: both read the fields.
      {"delete", [&] { ASSERT_EQ(db::deleteRecord(), 0); }, {"5 1 0", "10 1 1 'ANN       '", "10 1 2 30"}},
      {"recall", [&] { ASSERT_EQ(db::recall(), 0); }, {"6 1 0"}},
      {"pack", [&] { ASSERT_EQ(db::pack(), 0); },
       {"3 1 0", "10 1 1 'ANN       '", "10 1 2 30", "7 1 0", "10 1 1 'ANN       '", "10 1 1 'BOB       '",
        "10 1 1 'CID       '", "10 1 1 'DAN       '", "10 1 2 30", "10 1 2 40", "10 1 2 50", "10 1 2 0"}},
      {"zap", [&] { ASSERT_EQ(db::zap(), 0); }, {"8 1 0"}},
      {"close", [&] { ASSERT_EQ(db::closeArea(), 0); }, {"11 1 0", "12 1 0"}},
  };
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(takeLog(), s.events) << s.what;
  }
}

}  // namespace
}  // namespace orb::test

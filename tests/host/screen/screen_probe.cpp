// A tiny program for the terminal tests: shows one screen routine in a real
// terminal and reports what the user chose. What it reports while the
// screen is up goes into the top row; after the session ends it prints
// RESULT lines to standard output.
//
//   screen_probe alert     an alert with three buttons, then "CHOSE n"
//   screen_probe menu      a tag menu; "KEY k CHOSEN i,j" after Enter or Esc
//   screen_probe browse    a browse of a 60-record table BR.DBF it makes
//   screen_probe error     opens a missing table: the error shows in the alert box
//   screen_probe wait      waits for keys until Ctrl-C
#include <cstdio>
#include <string>

#include "driver/obdbf.h"
#include "host/api/api.h"
#include "host/screen/session.h"
#include "host/screen/widgets.h"

using namespace orb;
using namespace orb::screen;

namespace {

void waitForEsc(Screen& s) {
  while (s.inkey() != key::kEsc) {
  }
}

int runMenu(Screen& s) {
  Menu m({" Compact Indexes", " Compound Indexes", " Conditional & Sub-Indexes", " SCOPEd Indexes",
          " Roll-Your-Own (RYO) Indexes"});
  s.say(0, 0, "MENU");
  const int k = m.run(s, 3, -1);
  std::string chosen;
  for (std::size_t i : m.chosen()) chosen += (chosen.empty() ? "" : ",") + std::to_string(i + 1);
  s.say(0, 0, "KEY " + std::to_string(k) + " CHOSEN " + chosen + " SIZE " + std::to_string(s.maxRow() + 1) +
                  "x" + std::to_string(s.maxCol() + 1) + "      ");
  waitForEsc(s);
  return 0;
}

int runBrowse(Screen& s, std::string& result) {
  obdbf::registerDriver();
  db::createTable("BR", {db::field("NAME", 'C', 10), db::field("N", 'N', 5)}, "OBDBF");
  db::useArea("OBDBF", "BR");
  for (int i = 1; i <= 60; ++i) {
    db::append();
    db::fieldPut(1, Value::string("Name" + std::to_string(i)));
    db::fieldPut(2, Value::number(i, 5));
  }
  db::commit();
  db::goTop();
  Browse b(2, 2, -2, -2);
  b.setTitle(" BR.DBF ");
  s.say(0, 0, "BROWSE");
  b.run(s);
  result = "RECNO " + std::to_string(db::recno());
  db::goTo(1);
  result += " FIRST " + db::fieldGet(1).asString();
  db::closeAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string result;
  {
    Session session;
    if (!session.ok()) {
      std::fprintf(stderr, "screen_probe: not a terminal\n");
      return 2;
    }
    Screen& s = session.screen();
    if (mode == "alert") {
      const int n = alert(s, "First line;Second, longer line;", {"Yes", "No", "Maybe"});
      s.say(0, 0, "CHOSE " + std::to_string(n));
      result = "CHOSE " + std::to_string(n);
      waitForEsc(s);
    } else if (mode == "menu") {
      runMenu(s);
    } else if (mode == "browse") {
      runBrowse(s, result);
    } else if (mode == "error") {
      obdbf::registerDriver();
      const ErrCode rc = db::useArea("OBDBF", "NOSUCH");
      s.say(0, 0, "OPEN RC " + std::to_string(rc));
      waitForEsc(s);
    } else {
      s.say(0, 0, "WAITING");
      for (;;) {
        const int k = s.inkey();
        s.say(1, 0, "KEY " + std::to_string(k) + "     ");
      }
    }
  }
  std::printf("RESULT %s\n", result.c_str());
  return 0;
}

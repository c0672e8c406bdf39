// orbtool's key-level commands end to end: index with record scopes, custom
// and sub-index options, tags with flags and key counts, count and dump
// within a scope, OB_KEYNO and OB_KEYCOUN through eval, drop-tag, check.
#include <unistd.h>

#include <filesystem>

#include "orbobx_fixture.h"

namespace orb::test {
namespace {

using KeyTool = IndexDriverTest;

TEST_F(KeyTool, IndexOptionsScopesAndPositions) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  // Every command runs in a shell of its own, so nothing but the files in this directory carries
  // over from one call to the next.
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  auto run = [&](const std::string& args) { return capture(cd + args); };
  ASSERT_TRUE(run("create items NAME:C:6 QTY:N:3"));
  // 7 and 20 share no factor, so the 20 records get the letters A to T once each, out of record
  // order: record 1 gives H, record 20 gives A. QTY climbs 5, 10 ... 100 with the record number.
  // The counts below rest on both patterns.
  ASSERT_TRUE(run("append items --count 20 'NAME=CHR(64 + (RECNO() * 7) % 20 + 1)' 'QTY=RECNO() * 5'"));
  ASSERT_TRUE(run("index items --tag NAME --on NAME"));
  ASSERT_TRUE(run("index items --tag QTY --on QTY --unique"));
  // The scan goes in record order and stops at the first failure: records 1 to 5 hold 5 to 25,
  // record 6 holds 30, hence 5 keys. In NAME order it would stop at once, since A is record 20
  // with QTY 100.
  ASSERT_TRUE(run("index items --tag WHILE --on NAME --while 'QTY < 30'"));
  ASSERT_TRUE(run("index items --tag NEXT --on NAME --next 4"));
  ASSERT_TRUE(run("index items --tag REC --on NAME --record 7"));
  // The expected 20 keys show that the rest starts at record 1, not where an earlier command
  // stopped.
  ASSERT_TRUE(run("index items --tag REST --on NAME --rest"));
  ASSERT_TRUE(run("index items --tag CUST --on NAME --custom"));
  ASSERT_TRUE(run("index items --tag WORDS --on 'OBCHAR(10)'"));
  // QTY > 50 holds for records 11 to 20, which gives the 10 keys expected below.
  ASSERT_TRUE(run("index items --tag SUB --on QTY --subindex NAME --for 'QTY > 50' --progress"));
  auto tags = run("tags items");
  ASSERT_TRUE(tags);
  EXPECT_NE(tags->find("1 NAME ITEMS.OBX NAME [-] 20 keys\n"), std::string::npos) << *tags;
  // The QTY values are all different, so the unique order still has a key for each record.
  EXPECT_NE(tags->find("2 QTY ITEMS.OBX QTY [unique] 20 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("3 WHILE ITEMS.OBX NAME [restricted] 5 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("4 NEXT ITEMS.OBX NAME [restricted] 4 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("5 REC ITEMS.OBX NAME [restricted] 1 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("6 REST ITEMS.OBX NAME [restricted] 20 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("7 CUST ITEMS.OBX NAME [custom,restricted] 0 keys\n"), std::string::npos) << *tags;
  EXPECT_NE(tags->find("8 WORDS ITEMS.OBX OBCHAR(10) [free-format,custom,restricted] 0 keys\n"), std::string::npos)
      << *tags;
  EXPECT_NE(tags->find("9 SUB ITEMS.OBX QTY FOR QTY > 50 [restricted] 10 keys\n"), std::string::npos) << *tags;
  // count and dump within a scope; keyno and keycount through eval.
  EXPECT_EQ(run("count items"), "20\n");
  // Both bounds are included: 20, 25, 30, 35, 40.
  EXPECT_EQ(run("count items --order QTY --scope 20:40"), "5\n");
  EXPECT_EQ(run("count items --order QTY --scope 20:40 --for 'QTY != 30'"), "4\n");
  EXPECT_EQ(run("count items --order QTY --scope :12"), "2\n");
  // The open upper end runs from C to T, leaving out only A and B.
  EXPECT_EQ(run("count items --order NAME --scope C:"), "18\n");
  EXPECT_EQ(run("count items --order NAME --scope C"), "1\n");  // LOW alone bounds both ends
  EXPECT_EQ(run("dump items --csv --order QTY --scope 90:"), "_recno,_deleted,NAME,QTY\n18,F,G,90\n19,F,N,95\n20,F,A,100\n");
  // QTY rises with the record number, so record 6 is also the sixth key.
  EXPECT_EQ(run("eval --table items --order QTY --recno 6 'OB_KEYNO()'"), "         6\n");
  EXPECT_EQ(run("eval --table items --order NAME 'OB_KEYCOUN()'"), "        20\n");
  EXPECT_EQ(run("eval --table items --recno 6 'OB_KEYNO()'"), "         6\n");
  EXPECT_FALSE(run("count items --scope 1:2 2>/dev/null"));        // a scope needs an order
  EXPECT_FALSE(run("count items --order NOSUCH 2>/dev/null"));
  EXPECT_FALSE(run("index items --tag X --on NAME --next 0 2>/dev/null"));
  // Also shows that the refused index command above left the file sound.
  EXPECT_TRUE(run("check items"));
  // drop-tag
  EXPECT_TRUE(run("drop-tag items next"));
  // The lower-case name matched the tag NEXT the first time; now the tag is gone and the command
  // must fail.
  EXPECT_FALSE(run("drop-tag items next 2>/dev/null"));
  tags = run("tags items");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->find(" NEXT "), std::string::npos);
  EXPECT_TRUE(run("check items"));
}

// --progress draws its bar only on a terminal: under tmux the pane shows
// the finished bar; through a pipe nothing is written.
TEST_F(KeyTool, ProgressBarOnATerminalOnly) {
  const std::string tool = std::string(ORB_BINARY_DIR) + "/tools/orbtool";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "orbtool is not built";
  if (!capture("command -v tmux >/dev/null && echo yes")) GTEST_SKIP() << "no tmux";
  const std::string cd = "cd '" + path("") + "' && '" + tool + "' ";
  ASSERT_TRUE(capture(cd + "create items NAME:C:6"));
  ASSERT_TRUE(capture(cd + "append items --count 2000 'NAME=STR(RECNO() % 97, 6)'"));
  // Standard error is joined in, so a bar written to either stream would fail this.
  EXPECT_EQ(capture(cd + "index items --tag PIPED --on NAME --progress 2>&1"), "");
  // The process id gives each run its own tmux server, so parallel runs don't meet and kill-server
  // ends only this one.
  const std::string socket = "orbkeys" + std::to_string(::getpid());
  const std::string done = path("done");
  // The marker file appears once the command ends, whether or not it succeeded; the sleep then
  // keeps the pane open long enough to be read.
  ASSERT_TRUE(capture("tmux -L " + socket + " new-session -d -x 100 -y 5 \"" + cd +
                      "index items --tag SHOWN --on NAME --progress; touch '" + done + "'; sleep 30\""));
  // Waits at most about 4 seconds (200 times 20 ms).
  for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i) usleep(20000);
  // The pane is read and the server stopped before any assertion, so a failing test leaves no
  // server behind.
  const auto pane = capture("tmux -L " + socket + " capture-pane -p");
  (void)capture("tmux -L " + socket + " kill-server");
  ASSERT_TRUE(std::filesystem::exists(done));
  ASSERT_TRUE(pane);
  // The finished bar takes 52 columns, so it fits the 100-column pane without wrapping.
  EXPECT_NE(pane->find("[" + std::string(40, '#') + "] 2000/2000"), std::string::npos) << *pane;
  EXPECT_TRUE(capture(cd + "check items"));
}

}  // namespace
}  // namespace orb::test

// The host's record commands over the DBF layer.
#include <filesystem>
#include <functional>
#include <sstream>

#include "driver_fixture.h"
#include "fault_hook.h"
#include "host/api/db_commands.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"

namespace orb::test {
namespace {

// Every test starts with ITEMS open in area 1 and the same five records, so the record numbers and
// totals expected below depend on the order and values of these rows.
class DbCommands : public DriverTest {
 protected:
  void SetUp() override {
    // The base SetUp registers OBDBF and makes it the default driver, so it has to run before the
    // first table is created.
    DriverTest::SetUp();
    ASSERT_EQ(db::createTable("ITEMS", {db::field("NAME", 'C', 8), db::field("GRP", 'C', 2),
                                        db::field("QTY", 'N', 6, 1)}),
              0);
    ASSERT_EQ(db::useArea("OBDBF", "ITEMS"), 0);
    const struct {
      const char* name;
      const char* grp;
      double qty;
    } rows[] = {{"pear", "B", 3}, {"apple", "A", -2.5}, {"fig", "B", 10}, {"kiwi", "A", 4}, {"date", "C", -7}};
    for (const auto& r : rows) {
      ASSERT_EQ(db::append(), 0);
      db::fieldPut(1, Value::string(r.name));
      db::fieldPut(2, Value::string(r.grp));
      db::fieldPut(3, Value::number(r.qty, 6, 1));
    }
  }

  static db::ScopeClauses forClause(std::string t) {
    db::ScopeClauses c;
    c.forText = std::move(t);
    return c;
  }
  static db::ScopeClauses nextClause(std::uint32_t n) {
    db::ScopeClauses c;
    c.next = n;
    return c;
  }
  // Clauses left at their defaults cover the whole table. The check is an EXPECT because the
  // ASSERT macros need a function that returns void.
  ScopeInfo scope(db::ScopeClauses c = {}) {
    ScopeInfo s;
    EXPECT_EQ(db::makeScope(c, s), 0);
    return s;
  }

  // NAME of every record of an open table, in record order.
  // NAME of every record of a table ("" = the current area), in record order.
  std::string names(std::string_view file = "") {
    // Restoring this area at the end lets a test go on with its own table. Without a file name,
    // that table's record pointer is left at end of file.
    const std::uint16_t keep = db::currentArea();
    if (!file.empty()) {
      // Selecting 0 picks an unused area, so opening the file does not close the caller's table.
      db::select(0);
      EXPECT_EQ(db::useArea("OBDBF", file), 0);
    }
    std::string out;
    for (db::goTop(); !db::eof(); db::skip()) {
      std::string n = db::fieldGet(1).asString();
      // For an all-blank field the search returns npos, npos + 1 wraps to 0 and the whole string
      // is erased.
      n.erase(n.find_last_not_of(' ') + 1);
      out += (db::deleted() ? "*" : "") + n + " ";
    }
    if (!file.empty()) db::closeArea();
    db::select(keep);
    return out;
  }
};

TEST_F(DbCommands, CopyAppendAndSort) {
  db::goTo(3);
  ASSERT_EQ(db::deleteRecord(), 0);
  // A deleted record is still copied and keeps its mark, so fig arrives in RAW as deleted.
  ASSERT_EQ(db::copyTo("RAW", {}, scope(forClause("QTY > 0"))), 0);
  EXPECT_EQ(names("RAW"), "pear *fig kiwi ");
  db::goTo(3);
  ASSERT_EQ(db::copyTo("SOME", {"QTY", "NAME"}, scope([] { db::ScopeClauses c; c.whileText = "GRP = 'B'"; c.rest = true; return c; }())), 0);
  // A field list: the target has only those fields, in that order.
  db::select(0);
  ASSERT_EQ(db::useArea("OBDBF", "SOME"), 0);
  EXPECT_EQ(db::fieldName(1), "QTY");
  EXPECT_EQ(db::reccount(), 1u);  // REST from record 3 (fig), stops at kiwi
  db::closeArea();
  db::select(1);
  ASSERT_EQ(db::appendFrom("RAW", {}, scope()), 0);
  EXPECT_EQ(db::reccount(), 8u);
  ASSERT_EQ(db::sortTo("BYQTY", {{"QTY"}}, scope()), 0);
  EXPECT_EQ(names("BYQTY"), "date apple pear pear kiwi kiwi *fig *fig ");
  // NEXT counts from the current record, so the pointer must be at the top to take in exactly the
  // five original records.
  db::goTop();
  ASSERT_EQ(db::sortTo("BYGRP", {{"GRP", true}, {"NAME"}}, scope(nextClause(5))), 0);
  EXPECT_EQ(names("BYGRP"), "date *fig pear apple kiwi ");
}

// COPY TO, SORT TO and TOTAL whose n-th write, commit or rename fails, for
// every n: the command fails, the table of the target's name is the old one
// and nothing is left beside it; once nothing fails, the new table is there.
TEST_F(DbCommands, AFailedCopySortOrTotalLeavesTheOldTarget) {
  ASSERT_EQ(db::copyTo("OLD", {}, scope(nextClause(1))), 0);
  db::goTop();
  const auto old = bytes("OLD.DBF");
  const std::pair<const char*, std::function<ErrCode()>> commands[] = {
      {"copy", [&] { return db::copyTo("T", {}, scope()); }},
      {"sort", [&] { return db::sortTo("T", {{"NAME"}}, scope()); }},
      {"total", [&] { return db::totalOn("GRP", "T", {"QTY"}, scope()); }},
  };
  for (const auto& [what, command] : commands) {
    for (const auto point : {fileio::FaultPoint::kWrite, fileio::FaultPoint::kCommit, fileio::FaultPoint::kRename}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(what) + " " + std::to_string(static_cast<int>(point)) + " " + std::to_string(n));
        writeBytes("T.DBF", old);
        errors.clear();
        NthFault::arm(point, n);
        const ErrCode rc = command();
        fileio::setFaultHook(nullptr);
        EXPECT_FALSE(std::filesystem::exists(path("T$.DBF")));
        // A failure the command gets over (a reservation ahead refused,
        // then one for the record alone granted) leaves the new table.
        if (rc == 0) {
          EXPECT_NE(names("T"), names("OLD"));
        } else {
          EXPECT_FALSE(errors.empty());
          EXPECT_EQ(bytes("T.DBF"), old);
        }
        if (!NthFault::fired()) {
          EXPECT_EQ(rc, 0);
          break;
        }
        if (HasFailure()) return;
      }
    }
  }
  // The source is not replaced by a copy onto its own name.
  errors.clear();
  EXPECT_NE(db::copyTo("ITEMS", {}, scope()), 0);
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(names(), "pear apple fig kiwi date ");
}

TEST_F(DbCommands, AggregatesAndTotals) {
  std::uint32_t n = 0;
  ASSERT_EQ(db::count(scope(forClause("GRP = 'A'")), n), 0);
  EXPECT_EQ(n, 2u);
  std::vector<double> v;
  ASSERT_EQ(db::sum({"QTY", "QTY * 2"}, scope(), v), 0);
  EXPECT_DOUBLE_EQ(v[0], 7.5);
  EXPECT_DOUBLE_EQ(v[1], 15.0);
  ASSERT_EQ(db::average({"QTY"}, scope([] { db::ScopeClauses c; c.record = 3; return c; }()), v), 0);
  EXPECT_DOUBLE_EQ(v[0], 10.0);
  // Totalling joins neighbouring records with equal keys, so the table is sorted by group first.
  // Ties keep their order, and each total takes its name from the first record of its group: A is
  // -2.5 + 4 = 1.5 under apple, B is 3 + 10 = 13 under pear.
  ASSERT_EQ(db::sortTo("SORTED", {{"GRP"}}, scope()), 0);
  db::select(0);
  ASSERT_EQ(db::useArea("OBDBF", "SORTED"), 0);
  ASSERT_EQ(db::totalOn("GRP", "TOTALS", {"QTY"}, scope()), 0);
  db::closeArea();
  EXPECT_EQ(names("TOTALS"), "apple pear date ");
  db::select(0);
  ASSERT_EQ(db::useArea("OBDBF", "TOTALS"), 0);
  std::vector<double> totals;
  for (db::goTop(); !db::eof(); db::skip()) totals.push_back(db::fieldGet(3).asDouble());
  EXPECT_EQ(totals, (std::vector<double>{1.5, 13.0, -7.0}));
}

TEST_F(DbCommands, ReplaceDeleteRecallListAndEval) {
  // Both expressions see the record as it was before the replacement: GRP becomes "ap" from the
  // old NAME although NAME is assigned first.
  ASSERT_EQ(db::replace({{"NAME", "GRP"}, {"GRP", "LEFT(NAME, 2)"}}, scope(forClause("QTY < 0")), false), 0);
  db::goTo(2);
  EXPECT_EQ(db::fieldGet(1).asString(), "A       ");
  EXPECT_EQ(db::fieldGet(2).asString(), "ap");
  ASSERT_EQ(db::deleteRecords(scope(forClause("GRP = 'B'")), false), 0);
  db::goTo(1);
  // With true and no clauses only the current record is recalled, so pear loses its mark and fig
  // keeps it.
  ASSERT_EQ(db::recallRecords(scope(), true), 0);
  EXPECT_EQ(names(), "pear A *fig kiwi C ");
  std::ostringstream out;
  db::goTop();
  ASSERT_EQ(db::list(out, {"NAME", "QTY"}, scope(nextClause(3)), false), 0);
  db::goTo(3);
  ASSERT_EQ(db::display(out, {}, scope(), true, true), 0);
  EXPECT_EQ(out.str(),
            "      1  pear        3.0\n"
            "      2  A          -2.5\n"
            "      3* fig        10.0\n"
            "fig      B    10.0\n");
  Value total = Value::number(0);
  expr::setVariable("NTOTAL", Value::number(0));
  Value block;
  ASSERT_EQ(expr::compile("NTOTAL := NTOTAL + QTY", db::currentWorkArea(), block), 0);
  // The scope starts at the top although the pointer stands on record 3: 3 - 2.5 + 4 - 7 = -2.5,
  // with the deleted fig left out.
  ASSERT_EQ(db::dbEval(block, scope(forClause("!DELETED()"))), 0);
  ASSERT_TRUE(expr::getVariable("NTOTAL", total));
  EXPECT_DOUBLE_EQ(total.asDouble(), -2.5);
}

TEST_F(DbCommands, RelationByExpression) {
  ASSERT_EQ(db::copyTo("KIDS", {}, scope()), 0);
  db::select(2);
  ASSERT_EQ(db::useArea("OBDBF", "KIDS", "KID"), 0);
  db::select(1);
  ASSERT_EQ(db::setRelation("KID", "RECNO() + 1"), 0);
  db::goTo(2);
  db::select(2);
  EXPECT_EQ(db::recno(), 3u);
  EXPECT_TRUE(db::found());
  db::select(1);
  db::goBottom();
  // The parent moves past its last record, so the child has no matching record and must be at end
  // of file too.
  db::skip();
  db::select(2);
  EXPECT_TRUE(db::eof());
}

}  // namespace
}  // namespace orb::test

// Natural-order movement, the navigation flags and lazy relations.
#include "driver_fixture.h"
#include "host/core/settings.h"

namespace orb::test {
namespace {

using DbfNavigation = DriverTest;

TEST_F(DbfNavigation, MovesAndFlags) {
  makeSample("N", 3);
  ASSERT_EQ(db::useArea("OBDBF", "N"), 0);
  struct Step {
    const char* what;
    std::function<ErrCode()> move;
    std::uint32_t recno;
    bool bof, eof;
  };
  // Each row starts where the row before left the table, so the order matters: "skip 0" has to
  // find bof already raised by the step above it. With 3 records the phantom is number 4. Both
  // goTo 0 and goTo 8 land there with both flags set, while skipping off the end sets eof alone.
  const Step steps[] = {
      {"open", [] { return 0; }, 1, false, false},
      {"goTo 0", [] { return db::goTo(0); }, 4, true, true},
      {"goTo 8", [] { return db::goTo(8); }, 4, true, true},
      {"goBottom", [] { return db::goBottom(); }, 3, false, false},
      {"skip past the end", [] { return db::skip(1); }, 4, false, true},
      {"skip back from the phantom", [] { return db::skip(-1); }, 3, false, false},
      {"goTop", [] { return db::goTop(); }, 1, false, false},
      {"skip before the first", [] { return db::skip(-1); }, 1, true, false},
      {"skip 0 keeps the flags", [] { return db::skip(0); }, 1, true, false},
      {"skip 2", [] { return db::skip(2); }, 3, false, false},
      {"skip -5", [] { return db::skip(-5); }, 1, true, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.move(), 0);
    EXPECT_EQ(db::recno(), s.recno);
    EXPECT_EQ(db::bof(), s.bof);
    EXPECT_EQ(db::eof(), s.eof);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(DbfNavigation, EmptyTableAndDeletedSetting) {
  makeSample("EMPTY", 0);
  // A table without records opens on record 1, which is also its phantom, so both flags are set.
  ASSERT_EQ(db::useArea("OBDBF", "EMPTY"), 0);
  EXPECT_EQ(db::recno(), 1u);
  EXPECT_TRUE(db::bof());
  EXPECT_TRUE(db::eof());
  db::closeArea();
  makeSample("D", 4);
  ASSERT_EQ(db::useArea("OBDBF", "D"), 0);
  // The marks are set while the deleted setting is still off; once it is on, the walk meets 2 and
  // 4 alone.
  for (std::uint32_t r : {1u, 3u}) {
    db::goTo(r);
    db::deleteRecord();
  }
  settings().deleted = true;
  std::vector<std::uint32_t> seen;
  for (db::goTop(); !db::eof(); db::skip()) seen.push_back(db::recno());
  db::goBottom();
  const std::uint32_t bottom = db::recno();
  // From record 4 the step back passes over the deleted record 3 and stops on 2.
  db::skip(-1);
  const std::uint32_t beforeBottom = db::recno();
  settings().deleted = false;
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(bottom, 4u);
  EXPECT_EQ(beforeBottom, 2u);
}

// A key block that counts its evaluations and yields the parent's record
// number times two.
class CountingKey : public CodeBlock {
 public:
  explicit CountingKey(WorkArea* parent) : parent_(parent) {}
  ErrCode eval(std::span<const Value>, Value& out) override {
    ++calls;
    // The parent's position is read at evaluation time, so the result shows which move the child
    // followed.
    out = Value::integer(parent_->recordNumber * 2);
    return 0;
  }
  std::string_view text() const override { return "RECNO()*2"; }
  int calls = 0;

 private:
  WorkArea* parent_;
};

TEST_F(DbfNavigation, RelationsPositionTheChildLazily) {
  makeSample("PARENT", 3);
  makeSample("CHILD", 10);
  db::select(1);
  ASSERT_EQ(db::useArea("OBDBF", "PARENT"), 0);
  db::select(2);
  ASSERT_EQ(db::useArea("OBDBF", "CHILD"), 0);
  WorkArea* parent = areas::get(1);
  WorkArea* child = areas::get(2);
  auto key = std::make_shared<CountingKey>(parent);
  Relation r;
  r.keyBlock = Value::block(key);
  r.parent = parent;
  r.child = child;
  ASSERT_EQ(parent->methods->setRelation(parent, &r), 0);
  db::select(1);
  // Neither move evaluates the key. Reading the child afterwards evaluates it once, for the last
  // position: 3 * 2 = 6.
  db::goTo(2);
  db::goTo(3);
  EXPECT_EQ(key->calls, 0);
  db::select(2);
  EXPECT_EQ(db::recno(), 6u);
  EXPECT_TRUE(db::found());
  EXPECT_EQ(db::fieldGet(1).asString(), "N6        ");
  EXPECT_EQ(key->calls, 1);
  // A parent at its end sends the child to its phantom record.
  db::select(1);
  // The parent's phantom is record 4. The key still runs once, but the child does not go to its
  // record 8; it goes to its own phantom, 10 + 1 = 11.
  db::goTo(0);
  db::select(2);
  EXPECT_TRUE(db::eof());
  EXPECT_FALSE(db::found());
  EXPECT_EQ(db::recno(), 11u);
  EXPECT_EQ(key->calls, 2);
  // A key beyond the child's records: phantom, not found.
  db::select(1);
  db::goTo(1);
  // The parent ends on record 3 again, and the two moves add one evaluation between them.
  db::skip(2);
  db::select(2);
  EXPECT_EQ(db::recno(), 6u);
  EXPECT_EQ(key->calls, 3);
}

}  // namespace
}  // namespace orb::test

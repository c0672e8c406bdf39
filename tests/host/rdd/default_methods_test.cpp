// The host's default routines (filtered skipping, scopes, relations,
// field-by-field transfer) over a small in-memory driver.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "host/api/api.h"
#include "host/rdd/areas.h"
#include "host/rdd/registry.h"
#include "host/rdd/scope_walk.h"
#include "host/core/settings.h"

namespace orb {
namespace {

// ---- an in-memory driver: one integer field "N" per record ----
struct MemTable : AreaExtension {
  // Record r is stored at index r - 1 in both vectors, so they must have the same length; mAppend
  // grows them together.
  std::vector<std::int64_t> values;
  std::vector<bool> deleted;
};
// Templates by file name. mOpen copies one into the area, so writes through an area do not reach
// this map.
std::map<std::string, std::shared_ptr<MemTable>> gTables;
// Filled by inheritTable with the table this driver builds on, so that an override can still call
// the routine it replaces.
MethodTable gSuper;

MemTable& tab(WorkArea* a) { return *static_cast<MemTable*>(a->servicesState.get()); }

// Clears the pending relation first, so an explicit move wins over a lazy one still waiting. Any
// number outside 1..n lands on the phantom record n + 1 with both BOF and EOF set: with 10
// records, 0 and 11 both give 11.
ErrCode mGoTo(WorkArea* a, std::uint32_t r) {
  const auto n = static_cast<std::uint32_t>(tab(a).values.size());
  a->pendingRelation = nullptr;
  a->isFound = 0;
  if (r >= 1 && r <= n) {
    a->recordNumber = r;
    a->isBof = a->isEof = 0;
    a->isPositioned = 1;
  } else {
    a->recordNumber = n + 1;
    a->isBof = a->isEof = 1;
    a->isPositioned = 0;
  }
  // Runs last, because the children's keys depend on the position just set.
  return a->relations.empty() ? 0 : a->methods->syncChildren(a);
}
// Moves to record 1 and lets skipFilter go forward from there to a visible record. An empty table
// has no record 1, so the area ends on the phantom record.
ErrCode mGoTop(WorkArea* a) {
  ErrCode rc = mGoTo(a, 1);
  return rc ? rc : a->methods->skipFilter(a, 1);
}
ErrCode mGoBottom(WorkArea* a) {
  ErrCode rc = mGoTo(a, static_cast<std::uint32_t>(tab(a).values.size()));
  return rc ? rc : a->methods->skipFilter(a, -1);
}
ErrCode mSkipRaw(WorkArea* a, std::int32_t n) {
  // A step back from record 1 stays there and just sets BOF. Without this case the target would be
  // 0, which mGoTo turns into the phantom record with EOF.
  if (n < 0 && a->recordNumber == 1) {
    a->isBof = 1;
    return 0;
  }
  // The sum is made in 64 bits so that a negative n subtracts properly from the unsigned record
  // number.
  return mGoTo(a, static_cast<std::uint32_t>(static_cast<std::int64_t>(a->recordNumber) + n));
}
// The second half of a lazy relation: routines that read the position call this first. The pointer
// is cleared before the key is evaluated, so a read of this area during evaluation does not start
// over. isFound is set last because mGoTo resets it.
void settle(WorkArea* a) {
  if (!a->pendingRelation) return;
  Relation* r = a->pendingRelation;
  a->pendingRelation = nullptr;
  a->methods->relationEval(a, r);
  mGoTo(a, static_cast<std::uint32_t>(a->resultItem->asInteger()));
  a->isFound = a->isPositioned;
}
// The field number is ignored, as there is one field. The phantom record reads as 0.
ErrCode mGetValue(WorkArea* a, std::uint16_t, Value* v) {
  settle(a);
  *v = a->isPositioned ? Value::integer(tab(a).values[a->recordNumber - 1]) : Value::integer(0);
  return 0;
}
ErrCode mPutValue(WorkArea* a, std::uint16_t, Value* v) {
  if (a->isPositioned) tab(a).values[a->recordNumber - 1] = v->asInteger();
  return 0;
}
ErrCode mDeleted(WorkArea* a, std::uint16_t* f) {
  settle(a);
  *f = a->isPositioned && tab(a).deleted[a->recordNumber - 1];
  return 0;
}
ErrCode mDelete(WorkArea* a) {
  if (a->isPositioned) tab(a).deleted[a->recordNumber - 1] = true;
  return 0;
}
ErrCode mAppend(WorkArea* a, bool) {
  tab(a).values.push_back(0);
  tab(a).deleted.push_back(false);
  return mGoTo(a, static_cast<std::uint32_t>(tab(a).values.size()));
}
ErrCode mRecno(WorkArea* a, Value* v) {
  settle(a);
  *v = Value::integer(a->recordNumber);
  return 0;
}
ErrCode mEof(WorkArea* a, std::uint16_t* f) {
  settle(a);
  *f = a->isEof;
  return 0;
}
// An unknown name yields an empty table, which also stays in gTables. The data and the field are
// in place before the inherited open runs, and the move to the top comes after it has succeeded.
ErrCode mOpen(WorkArea* a, OpenInfo* info) {
  auto& t = gTables[info->fileName];
  if (!t) t = std::make_shared<MemTable>();
  a->servicesState = std::make_unique<MemTable>(*t);  // a private copy
  FieldInfo f{"N", kFieldNumeric, 0, 10, 0};
  a->methods->setFieldExtent(a, 1);
  a->methods->addField(a, &f);
  // Goes through gSuper because the area's own open slot is this routine and would recurse.
  ErrCode rc = gSuper.open(a, info);
  return rc ? rc : mGoTop(a);
}
ErrCode mSysName(WorkArea*, std::string* n) { *n = "MEMDRV"; return 0; }

// A null table asks for the slot count alone. Otherwise the slots left unset in `own` are
// inherited.
ErrCode memGetFuncTable(std::uint16_t* count, MethodTable* table) {
  *count = kMethodSlotCount;
  if (!table) return 0;
  MethodTable own;
  own.goTo = mGoTo; own.goTop = mGoTop; own.goBottom = mGoBottom; own.skipRaw = mSkipRaw;
  own.getValue = mGetValue; own.putValue = mPutValue; own.deleted = mDeleted;
  own.deleteRecord = mDelete; own.append = mAppend; own.recordNumber = mRecno; own.eof = mEof;
  own.open = mOpen; own.sysName = mSysName;
  return rdd::inheritTable(table, &own, &gSuper, "");
}
const rdd::DriverLibrary kMem{"MEMDRV", memGetFuncTable, nullptr, nullptr};

// A block computing f() over the area's current record.
class FnBlock : public CodeBlock {
 public:
  explicit FnBlock(std::function<Value()> f) : f_(std::move(f)) {}
  ErrCode eval(std::span<const Value>, Value& out) override { out = f_(); return 0; }
  std::string_view text() const override { return ""; }
 private:
  std::function<Value()> f_;
};
Value block(std::function<Value()> f) { return Value::block(std::make_shared<FnBlock>(std::move(f))); }
// Reads the currently selected area, so a block built on it depends on which area is selected when
// it is evaluated.
std::int64_t fieldN() { return db::fieldGet(1).asInteger(); }

class DefaultMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rdd::resetForTests();
    ASSERT_TRUE(rdd::registerDriver("MEMDRV", 1, &kMem));
    auto t = std::make_shared<MemTable>();
    for (int i = 1; i <= 10; ++i) {
      t->values.push_back(i * 10);
      t->deleted.push_back(i % 3 == 0);  // 3, 6, 9 deleted
    }
    gTables["T"] = t;
    db::select(1);
    ASSERT_EQ(db::useArea("MEMDRV", "T"), 0);
  }
  void TearDown() override {
    // Areas are closed while their driver is still registered. The deleted setting is global and
    // would otherwise carry over into the next test.
    db::closeAll();
    settings().deleted = false;
    rdd::resetForTests();
  }
};

TEST_F(DefaultMethodsTest, FilteredSkipBothWaysAndPastTheEnds) {
  // Only records whose value is a multiple of 20 are visible.
  db::setFilter(block([] { return Value::logical(fieldN() % 20 == 0); }), "N % 20 == 0");
  // Records 2, 4, 6, 8 and 10 are visible, so two steps from 2 reach 6 and one back reaches 4.
  db::goTop();
  EXPECT_EQ(db::recno(), 2u);
  db::skip(2);
  EXPECT_EQ(db::recno(), 6u);
  db::skip(-1);
  EXPECT_EQ(db::recno(), 4u);
  db::skip(-5);  // past the top: first visible record, BOF set
  EXPECT_EQ(db::recno(), 2u);
  EXPECT_TRUE(db::bof());
  EXPECT_FALSE(db::eof());
  db::goBottom();
  EXPECT_EQ(db::recno(), 10u);
  // The driver's mGoTo sets both flags on the phantom record, so the false BOF expected here has
  // to come from the layer above it.
  db::skip(1);
  EXPECT_TRUE(db::eof());
  EXPECT_FALSE(db::bof());
  // SET DELETED hides 6 as well.
  settings().deleted = true;
  db::goTop();
  db::skip(2);
  EXPECT_EQ(db::recno(), 8u);
  // A filter that hides everything: top lands on the phantom record.
  db::setFilter(block([] { return Value::logical(false); }), ".F.");
  db::goTop();
  EXPECT_TRUE(db::eof());
}

TEST_F(DefaultMethodsTest, ScopesVisitTheRightRecords) {
  WorkArea* a = db::currentWorkArea();
  // Collects the record numbers in the order walkScope visits them; the callback returns 0 for
  // success.
  auto visited = [&](const ScopeInfo& s) {
    std::vector<std::uint32_t> out;
    EXPECT_EQ(walkScope(a, s, [&] { out.push_back(db::recno()); return ErrCode{0}; }), 0);
    return out;
  };
  ScopeInfo all;
  all.forBlock = block([] { return Value::logical(fieldN() > 70); });
  EXPECT_EQ(visited(all), (std::vector<std::uint32_t>{8, 9, 10}));
  db::goTo(4);
  ScopeInfo next;
  // The count includes the current record: 3 from record 4 gives 4, 5 and 6.
  next.next = 3;
  EXPECT_EQ(visited(next), (std::vector<std::uint32_t>{4, 5, 6}));
  db::goTo(8);
  ScopeInfo rest;
  rest.rest = true;
  EXPECT_EQ(visited(rest), (std::vector<std::uint32_t>{8, 9, 10}));
  ScopeInfo rec;
  rec.record = 5;
  EXPECT_EQ(visited(rec), (std::vector<std::uint32_t>{5}));
  ScopeInfo whileScope;
  // Stops at the first failure: 10, 20 and 30 pass, and record 4 with 40 ends the walk. The goTop
  // below matters because `rest` starts at the current record.
  whileScope.whileBlock = block([] { return Value::logical(fieldN() < 40); });
  db::goTop();
  whileScope.rest = true;
  EXPECT_EQ(visited(whileScope), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(DefaultMethodsTest, RelationsPositionTheChildLazily) {
  // Child T2 has values 100..500; the relation key is parent N / 10 (its record).
  auto t2 = std::make_shared<MemTable>();
  for (int i = 1; i <= 5; ++i) {
    t2->values.push_back(i * 100);
    t2->deleted.push_back(false);
  }
  gTables["T2"] = t2;
  db::select(2);
  ASSERT_EQ(db::useArea("MEMDRV", "T2", "KID"), 0);
  db::select(1);
  int evaluations = 0;
  Relation r;
  // Names area 1 explicitly, since the child area is selected when the key is evaluated and fieldN
  // would read the child.
  r.keyBlock = block([&] {
    ++evaluations;
    WorkArea* parent = areas::get(1);
    return Value::integer(static_cast<std::int64_t>(tab(parent).values[parent->recordNumber - 1] / 10));
  });
  r.text = "N / 10";
  r.child = areas::get(2);
  WorkArea* parent = db::currentWorkArea();
  ASSERT_EQ(parent->methods->setRelation(parent, &r), 0);
  db::goTo(2);
  db::goTo(4);  // moved twice; the child is untouched so far
  EXPECT_EQ(evaluations, 0);
  db::select(2);
  // Parent record 4 holds 40, so the key is 4 and child record 4 holds 400. This first read
  // triggers the single evaluation.
  EXPECT_EQ(db::fieldGet(1).asInteger(), 400);
  EXPECT_EQ(evaluations, 1);
  EXPECT_TRUE(db::found());
  db::select(1);
  db::goTo(9);  // key 9: no such child record
  db::select(2);
  EXPECT_TRUE(db::eof());
  db::select(1);
  db::clearRelations();
  EXPECT_TRUE(parent->relations.empty());
  EXPECT_EQ(areas::get(2)->parentArea, nullptr);
}

TEST_F(DefaultMethodsTest, TransferCopiesFieldsAndDeletionMarks) {
  gTables["OUT"] = std::make_shared<MemTable>();
  db::select(2);
  ASSERT_EQ(db::useArea("MEMDRV", "OUT", "OUT"), 0);
  db::select(1);
  TransferInfo ti;
  ti.target = areas::get(2);
  // Passes records 5 to 10. Of these 6 and 9 are deleted, which become the second and fifth output
  // records.
  ti.scope.forBlock = block([] { return Value::logical(fieldN() >= 50); });
  WorkArea* a = db::currentWorkArea();
  ASSERT_EQ(a->methods->transfer(a, &ti), 0);
  // Looks in the area, not in gTables, because the open made a copy.
  MemTable& out = tab(areas::get(2));
  EXPECT_EQ(out.values, (std::vector<std::int64_t>{50, 60, 70, 80, 90, 100}));
  EXPECT_EQ(out.deleted, (std::vector<bool>{false, true, false, false, true, false}));
}

TEST_F(DefaultMethodsTest, UnsupportedSlotsRaiseThroughTheArea) {
  WorkArea* a = db::currentWorkArea();
  std::string subsystem;
  std::uint16_t genCode = 0;
  auto old = setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
    subsystem = e.subsystem;
    genCode = e.genCode;
    return 0;
  });
  // The driver leaves this slot unset, so the inherited default runs; the subsystem reported is
  // nevertheless the driver's own name.
  EXPECT_EQ(a->methods->reserved55(a), kFailure);
  EXPECT_EQ(subsystem, "MEMDRV");
  EXPECT_EQ(genCode, gen::kUnsupported);
  setErrorHandler(old);
}

// Every command that compiles a text reports a text that does not compile
// (SET RELATION and INDEX ... FOR once failed silently), and so does the
// compile method, through the area.
TEST_F(DefaultMethodsTest, CompileErrorsAreRaised) {
  gTables["T2"] = std::make_shared<MemTable>();
  db::select(2);
  ASSERT_EQ(db::useArea("MEMDRV", "T2", "KID"), 0);
  db::select(1);
  WorkArea* a = db::currentWorkArea();
  const struct {
    const char* what;
    const char* subsystem;
    std::function<ErrCode()> run;
  } cases[] = {
      {"SET FILTER", "BASE", [] { return db::setFilter("N +"); }},
      {"SET RELATION", "BASE", [] { return db::setRelation("KID", "N +"); }},
      {"INDEX ... FOR", "BASE", [] { return db::ordCreate("", "X", "N", false, "N +"); }},
      {"compile method", "MEMDRV", [a] { return a->methods->compile(a, "N +"); }},
  };
  for (const auto& c : cases) {
    std::vector<ErrorInfo> raised;
    auto old = setErrorHandler([&](ErrorInfo& e) -> std::uint16_t {
      raised.push_back(e);
      return 0;
    });
    EXPECT_NE(c.run(), 0) << c.what;
    // Restored before the ASSERT, which may leave the test while the handler still refers to
    // `raised`.
    setErrorHandler(old);
    // Exactly one error per case, so a text reported twice on its way up fails as well.
    ASSERT_EQ(raised.size(), 1u) << c.what;
    EXPECT_EQ(raised[0].genCode, gen::kSyntax) << c.what;
    EXPECT_EQ(raised[0].subsystem, c.subsystem) << c.what;
    EXPECT_EQ(raised[0].operation, "N +") << c.what;
  }
}

}  // namespace
}  // namespace orb

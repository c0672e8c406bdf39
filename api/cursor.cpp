// Cursors and queries: walks in natural or tag order within a scope, with a
// FOR condition whose candidates come from the optimizer's bitmap.
//
// The work area's position, controlling order and scopes are shared by
// every cursor of a table, so each move starts by putting the cursor's own
// in place (its order, its scope, its record) and ends by taking the scope
// away again.
#include <algorithm>

#include "api/internal.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "index/orbobx/orbobx.h"
#include "optimizer/codes.h"
#include "optimizer/command_layer.h"
#include "optimizer/filter_analysis.h"
#include "optimizer/filter_build.h"

namespace orb {

namespace {

// The call's success flag is dropped, so a function that fails and stores nothing yields a default
// Value; a caller that must know has to look at the Call guard's collected errors.
Value callHost(std::string_view name, std::vector<Value> args) {
  Value out;
  (void)callFunction(name, args, out);
  return out;
}

// The condition in the table's bytes, compiled in its area.
Status compileCondition(const Table::Rep& t, std::string_view text, std::string& bytes, Value& block) {
  std::string problem;
  // Conversion comes before compiling, since the compiler and later the optimizer work on bytes in
  // the table's code page. The problem text is filled in only when this fails.
  if (!t.fromUtf8(text, bytes, "the FOR condition", &problem)) return failure(Status::Code::kInvalidArgument, problem);
  expr::CompileError err;
  // Names resolve against the current work area, so a Call for the table must be in force here.
  if (expr::compile(bytes, db::currentWorkArea(), block, &err) != 0) {
    std::string m = err.message;
    const std::string prefix = "Variable does not exist: ";
    // The compiler's wording is replaced by the table's own: "Variable does not exist: CITY" on
    // table A.DBF becomes "no field CITY in table A.DBF". Other messages pass unchanged.
    if (err.code == expr::kCompileNoVariable && m.rfind(prefix, 0) == 0)
      m = "no field " + m.substr(prefix.size()) + " in table " + t.name;
    return failure(Status::Code::kInvalidArgument,
                   "FOR condition " + std::string(text) + ": " + m + " at position " + std::to_string(err.position + 1));
  }
  return Status();
}

// Describes how a condition would be narrowed, without moving the area. It reads the current work
// area, so the caller must hold a Call. An empty condition gives level none and no terms.
Status explainInto(const Table::Rep& t, const std::string& bytes, Plan* plan) {
  plan->Set(Plan::Level::kNone, "", 0);
  if (bytes.empty()) return Status();
  WorkArea* a = db::currentWorkArea();
  // isOrbobx stands first because it is false for a null area, and the later tests dereference a.
  // The same four conditions decide in NewCursor whether a bitmap is tried, so keep both in step.
  // Without the optimizer the whole condition is reported as one inexact term.
  if (!isOrbobx() || !a->scanInterface || a->orderCount == 0 || !t.engine->options.optimize) {
    plan->AddTerm(Plan::Term{t.toUtf8(bytes), "", false});
    return Status();
  }
  const optimizer::Explanation e = optimizer::explain(a, bytes);
  const Plan::Level level = e.level == optimizer::kLevelFull      ? Plan::Level::kFull
                            : e.level == optimizer::kLevelPartial ? Plan::Level::kPartial
                                                                  : Plan::Level::kNone;
  plan->Set(level, t.toUtf8(e.rest), e.bitmapRecords);
  for (const optimizer::ExplainedTerm& x : e.terms) plan->AddTerm(Plan::Term{t.toUtf8(x.text), x.tag, x.exact});
  return Status();
}

// Puts the cursor's order and scope in place in the area for one move.
class Placement {
 public:
  // The order gets the focus before the scope calls, because those carry no order number of their
  // own.
  explicit Placement(Cursor::Rep& c) : c_(c) {
    (void)db::ordSetFocus(Value::integer(c.order));
    if (!isOrbobx()) return;
    // Old bounds go first. Otherwise a cursor with just an upper bound would keep a lower bound
    // left behind by someone else.
    callHost("OB_CLRSCOP", {Value::integer(2)});
    if (!c.scopeLow.isNil()) callHost("OB_SETSCOP", {Value::integer(0), c.scopeLow});
    if (!c.scopeHigh.isNil()) callHost("OB_SETSCOP", {Value::integer(1), c.scopeHigh});
    // Stays false for an unbounded cursor and for other drivers, so the destructor makes no
    // needless host call.
    scoped_ = !c.scopeLow.isNil() || !c.scopeHigh.isNil();
  }
  // Runs on every way out of a move. Users declare the Placement after their Call, so it is
  // destroyed first, while the table's area is still selected and the lock held.
  ~Placement() {
    if (scoped_) callHost("OB_CLRSCOP", {Value::integer(2)});
  }

 private:
  Cursor::Rep& c_;
  bool scoped_ = false;
};

// Whether the area's current record is one the cursor visits; false with
// the cursor's status set when the condition cannot be evaluated.
bool accept(Cursor::Rep& c, Call& call, bool& failed) {
  // A plain false means "try the next record"; failed tells the caller to stop the walk instead.
  failed = false;
  const std::uint32_t r = db::recno();
  // The cheap tests come before the evaluation. Passing the bitmap does not end the matter: the
  // whole condition is still evaluated below, so the bitmap may hold records that do not match,
  // but must not lack one that does.
  if (c.bitmap && !c.bitmap->test(r)) return false;
  if (!c.options.include_deleted && db::deleted()) return false;
  if (c.forBlock.isNil()) return true;
  Value v;
  if (expr::evaluate(c.forBlock, v) != 0 || call.raised()) {
    c.status = call.result(kFailure, "FOR condition " + c.forText + " on record " + std::to_string(r) + " of " + c.table->name);
    failed = true;
    return false;
  }
  // The result's type is known only once a record has been evaluated, so a condition that yields,
  // say, a number is refused here and not when the cursor is made.
  if (!v.isLogical()) {
    c.status = failure(Status::Code::kTypeMismatch, "FOR condition " + c.forText + " is not logical");
    failed = true;
    return false;
  }
  return v.asLogical();
}

// The record number is kept in the cursor because other cursors move the shared area; the next
// step starts from this copy.
void land(Cursor::Rep& c) {
  c.valid = true;
  c.recno = db::recno();
  readRecord(*c.table, c.record, c.values);
}

// From the area's position, moves in `dir` until a record the cursor visits.
void settle(Cursor::Rep& c, Call& call, int dir) {
  for (;;) {
    // Errors are looked at before the end test, so a failed positioning is not taken for an empty
    // table.
    if (call.raised()) {
      c.status = call.result(kFailure, "reading " + c.table->name);
      c.valid = false;
      return;
    }
    // Just the end in the direction of travel stops the walk. The status stays untouched, which is
    // how callers tell the end from a failure.
    if (dir > 0 ? db::eof() : db::bof()) {
      c.valid = false;
      return;
    }
    bool failed = false;
    if (accept(c, call, failed)) return land(c);
    if (failed) {
      c.valid = false;
      return;
    }
    // Remembered because a backward skip from the first record can leave the area standing on the
    // same record; without the comparison the loop might not end.
    const std::uint32_t before = db::recno();
    // Running off the end going forward needs no test here, as the eof check at the top of the
    // next turn catches it.
    if (db::skip(dir) != 0 || (dir < 0 && db::bof()) || (dir < 0 && db::recno() == before)) {
      if (call.raised()) c.status = call.result(kFailure, "reading " + c.table->name);
      c.valid = false;
      return;
    }
  }
}

// Natural order over the bitmap's records: from record `from` (exclusive).
void walkBitmap(Cursor::Rep& c, Call& call, std::uint32_t from, int dir) {
  // The start is exclusive and capped at one past the last record. With 10 records a walk from the
  // end starts at 11, so the first backward step can yield 10.
  const std::uint32_t count = db::reccount();
  // The bitmap finds its next member a word at a time.
  c.bitmap->setCursor(std::min(from, count + 1));
  // A step of 0 means no member is left; a member beyond the current record count ends the walk as
  // well.
  for (std::uint32_t r; (r = c.bitmap->step(dir)) != 0 && r <= count;) {
    if (db::goTo(r) != 0 || call.raised()) {
      c.status = call.result(kFailure, "reading record " + std::to_string(r) + " of " + c.table->name);
      break;
    }
    bool failed = false;
    if (accept(c, call, failed)) return land(c);
    if (failed) break;
  }
  // The end of the bitmap, a failed read and a failed condition all arrive here; the cursor's
  // status tells them apart.
  c.valid = false;
}

enum class Move { kFirst, kLast, kNext, kPrev };

// One move with the call and the cursor's placement in force. inPlace: the
// area still stands on the cursor's record (a batch's later moves).
void moveIn(Cursor::Rep& c, Call& call, Move m, bool inPlace) {
  // Marks the cursor as started, so NextBatch goes on from it instead of beginning at the first
  // record.
  c.placed = true;
  // The bitmap yields records by number, which is the right sequence for natural order alone.
  // Under a tag it serves merely as a filter in accept.
  const bool byBitmap = c.bitmap && c.order == 0;
  switch (m) {
    case Move::kFirst:
      if (byBitmap) return walkBitmap(c, call, 0, 1);
      (void)db::goTop();
      return settle(c, call, 1);
    case Move::kLast:
      if (byBitmap) return walkBitmap(c, call, db::reccount() + 1, -1);
      (void)db::goBottom();
      return settle(c, call, -1);
    case Move::kNext:
    case Move::kPrev: {
      const int dir = m == Move::kNext ? 1 : -1;
      if (byBitmap) return walkBitmap(c, call, c.recno, dir);
      const std::uint32_t from = c.recno;
      // Another cursor may have moved the area, so the cursor's own record is found again before
      // the skip, unless a batch knows the area still stands there.
      if ((!inPlace && db::goTo(from) != 0) || db::skip(dir) != 0) {
        c.status = call.result(kFailure, "reading " + c.table->name);
        c.valid = false;
        return;
      }
      // Skipping back from the first record may leave the area on it. Without this test, settle
      // would accept that record a second time.
      if (dir < 0 && (db::bof() || db::recno() == from)) {
        c.valid = false;
        return;
      }
      return settle(c, call, dir);
    }
  }
}

// Whether a move may start; false leaves the cursor !Valid().
bool movable(Cursor::Rep& c, Call& call) {
  if (!call.usable()) {
    c.valid = false;
    c.status = call.closed();
    return false;
  }
  // An error sticks: once the status is bad, move and NextBatch do nothing more.
  if (!c.status.ok()) {
    c.valid = false;
    return false;
  }
  return true;
}

// The Call must come before the Placement, which acts on whatever area is current. Next and Prev
// need a valid cursor, since they start from its record.
void move(Cursor::Rep& c, Move m) {
  Call call(c.table);
  if (!movable(c, call)) return;
  if ((m == Move::kNext || m == Move::kPrev) && !c.valid) return;
  Placement place(c);
  moveIn(c, call, m, false);
}

}  // namespace

bool isOrbobx() {
  const WorkArea* a = db::currentWorkArea();
  return a && a->driverName == orbobx::kDriverName;
}

// Numbers run from 1, and 0 means no such tag. As 0 is also natural order, NewCursor has to reject
// it when a tag was named.
std::uint16_t orderNumber(std::string_view tag) {
  const std::uint16_t count = db::ordCount();
  for (std::uint16_t n = 1; n <= count; ++n)
    if (equalsIgnoreCase(db::orderInfo(5, Value::integer(n)).asString(), tag)) return n;
  return 0;
}

void clearScopes() {
  if (isOrbobx()) callHost("OB_CLRSCOP", {Value::integer(2)});
}

// ---- Cursor ----

Cursor::Cursor(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Cursor::~Cursor() = default;

bool Cursor::Valid() const { return rep_->valid; }
void Cursor::SeekToFirst() { move(*rep_, Move::kFirst); }
void Cursor::SeekToLast() { move(*rep_, Move::kLast); }
void Cursor::Next() { move(*rep_, Move::kNext); }
void Cursor::Prev() { move(*rep_, Move::kPrev); }

void Cursor::Seek(const Datum& key) {
  Rep& c = *rep_;
  Call call(c.table);
  // Cleared at once so that each early return below leaves the cursor without a record.
  c.valid = false;
  if (!call.usable()) {
    c.status = call.closed();
    return;
  }
  if (c.order == 0) {
    c.status = failure(Status::Code::kInvalidArgument, "a cursor in natural order has no key to seek");
    return;
  }
  Value k;
  if (Status s = keyValue(key, *c.table, k); !s.ok()) {
    c.status = s;
    return;
  }
  Placement place(c);
  // Set before the seek, so that after a failed seek NextBatch returns 0 rather than starting at
  // the first record.
  c.placed = true;
  ErrCode rc = 0;
  (void)db::seek(k, true, false, &rc);
  if (rc != 0 || call.raised()) {
    c.status = call.result(rc, "seeking " + key.ToString() + " in " + c.table->name);
    return;
  }
  // No test for an equal key is made: the first visited record from where the seek left the area
  // is taken.
  settle(c, call, 1);
}

// One Call and one Placement cover the whole batch, which saves finding the record again for each
// step. A result below max means the end or a failure; the status says which.
std::size_t Cursor::NextBatch(std::size_t max, bool values, const RecordVisitor& visit) {
  Rep& c = *rep_;
  Call call(c.table);
  if (max == 0 || !movable(c, call) || (c.placed && !c.valid)) return 0;
  Placement place(c);
  const bool saved = c.values;
  c.values = values;
  std::size_t n = 0;
  // For a fresh cursor over two matching records and max 3, the moves are first, next, next; the
  // third leaves it invalid and 2 is returned.
  for (bool inPlace = false; n < max; inPlace = true) {
    moveIn(c, call, c.placed ? Move::kNext : Move::kFirst, inPlace);
    if (!c.valid) break;
    // The visitor runs under the lock and must leave this table's position alone, because the next
    // turn skips from where the area stands. The record is refilled on that turn.
    visit(c.record);
    ++n;
  }
  c.values = saved;
  return n;
}

const Record& Cursor::record() const { return rep_->record; }
std::uint32_t Cursor::recno() const { return rep_->valid ? rep_->recno : 0; }
Status Cursor::status() const { return rep_->status; }

Status Cursor::Explain(Plan* plan) const {
  Call call(rep_->table);
  if (!call.usable()) return call.closed();
  return explainInto(*rep_->table, rep_->forBytes, plan);
}

Status Table::NewCursor(const ReadOptions& options, std::unique_ptr<Cursor>* cursor) {
  cursor->reset();
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  auto c = std::make_unique<Cursor::Rep>();
  c->table = rep_.get();
  c->options = options;
  // The text is copied into the cursor below, so it need not hold on to a Query the caller may
  // destroy first.
  c->options.query = nullptr;
  if (!options.order.empty()) {
    c->order = orderNumber(options.order);
    if (!c->order) return failure(Status::Code::kNotFound, "no tag " + upper(options.order) + " in table " + rep_->name);
  }
  const bool scoped = !options.scope_low.is_null() || !options.scope_high.is_null();
  if (scoped && !c->order) return failure(Status::Code::kInvalidArgument, "a scope needs a tag (ReadOptions::order)");
  if (scoped && !isOrbobx())
    return failure(Status::Code::kNotSupported, "driver " + db::currentWorkArea()->driverName + " has no scopes");
  if (!options.scope_low.is_null())
    if (Status s = keyValue(options.scope_low, *rep_, c->scopeLow); !s.ok()) return s;
  if (!options.scope_high.is_null())
    if (Status s = keyValue(options.scope_high, *rep_, c->scopeHigh); !s.ok()) return s;
  // A prepared query takes precedence over for_condition. Its text is compiled afresh, which gives
  // the cursor a block of its own.
  const Query::Rep* q = options.query ? options.query->rep_.get() : nullptr;
  c->forText = q ? q->text : options.for_condition;
  if (!c->forText.empty()) {
    if (Status s = compileCondition(*rep_, c->forText, c->forBytes, c->forBlock); !s.ok()) return s;
    WorkArea* a = db::currentWorkArea();
    if (rep_->engine->options.optimize && isOrbobx() && a->scanInterface && a->orderCount > 0) {
      const optimizer::AnalysisContext ctx = optimizer::contextFor(a, *a->scanInterface);
      optimizer::OptimizeRequest req;
      req.text = c->forBytes;
      optimizer::setLastError(optimizer::kOk);
      // A bitmap of level none would narrow nothing, so it is dropped. A partial one is good
      // enough, because accept evaluates the full condition.
      if (optimizer::build(ctx, req, false) == 0 && req.bitmap && req.level != optimizer::kLevelNone)
        c->bitmap = std::move(req.bitmap);
    }
    call.forget();  // a condition the optimizer cannot take is evaluated on every record
  }
  cursor->reset(new Cursor(std::move(c)));
  return Status();
}

// ---- Query ----

Query::Query(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}
Query::~Query() = default;
const std::string& Query::condition() const { return rep_->text; }

Status Table::Prepare(std::string_view for_condition, std::unique_ptr<Query>* query) {
  query->reset();
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  auto q = std::make_unique<Query::Rep>();
  q->table = rep_.get();
  q->text = std::string(for_condition);
  // Compiling here brings a bad condition to light before any cursor exists. NewCursor uses the
  // kept text, while Count and Explain use the bytes.
  if (Status s = compileCondition(*rep_, for_condition, q->bytes, q->block); !s.ok()) return s;
  query->reset(new Query(std::move(q)));
  return Status();
}

Status Query::Explain(Plan* plan) const {
  Call call(rep_->table);
  if (!call.usable()) return call.closed();
  return explainInto(*rep_->table, rep_->bytes, plan);
}

namespace {

// COUNT FOR through the optimizer in natural order.
Status countFor(Table::Rep& t, const std::string& bytes, bool includeDeleted, std::uint64_t* count) {
  // Table::Count already holds a Call when it comes here, which works because the process lock is
  // recursive.
  Call call(&t);
  if (!call.usable()) return call.closed();
  WorkArea* a = db::currentWorkArea();
  (void)db::ordSetFocus(Value::integer(0));
  clearScopes();
  Settings& s = settings();
  const bool savedDeleted = s.deleted;
  const std::uint16_t savedOptimize = optimizer::state().settings.optimize;
  // The count takes its deleted filter and optimizer switch from settings, not arguments, so both
  // are set for this one call and put back right after it.
  s.deleted = !includeDeleted;
  optimizer::state().settings.optimize = t.engine->options.optimize ? 1 : 0;
  std::uint32_t n = 0;
  // An empty condition becomes .T., so counting all records takes the same path.
  const ErrCode rc = isOrbobx() ? optimizer::countFor(a, bytes.empty() ? ".T." : bytes, n) : kFailure;
  s.deleted = savedDeleted;
  optimizer::state().settings.optimize = savedOptimize;
  // The driver is tested again so that a failure of the optimizer itself is not reported as an
  // unsupported driver.
  if (rc == kFailure && !isOrbobx()) return failure(Status::Code::kNotSupported, "not through this driver");
  *count = n;
  return call.result(rc, "counting the records of " + t.name);
}

}  // namespace

Status Query::Count(std::uint64_t* count, bool include_deleted) const {
  return countFor(*rep_->table, rep_->bytes, include_deleted, count);
}

Status Table::Explain(std::string_view for_condition, Plan* plan) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  std::string bytes;
  Value block;
  if (Status s = compileCondition(*rep_, for_condition, bytes, block); !s.ok()) return s;
  return explainInto(*rep_, bytes, plan);
}

Status Table::Count(const ReadOptions& options, std::uint64_t* count) {
  *count = 0;
  // countFor drops the order and the scopes, so it can stand in for the walk only when neither was
  // asked for.
  const bool plain = options.order.empty() && options.scope_low.is_null() && options.scope_high.is_null();
  {
    Call call(rep_.get());
    if (!call.usable()) return call.closed();
    if (plain && isOrbobx()) {
      std::string bytes;
      Value block;
      const std::string text = options.query ? options.query->condition() : options.for_condition;
      if (!text.empty())
        if (Status s = compileCondition(*rep_, text, bytes, block); !s.ok()) return s;
      return countFor(*rep_, bytes, options.include_deleted, count);
    }
  }
  std::unique_ptr<Cursor> c;
  if (Status s = NewCursor(options, &c); !s.ok()) return s;
  // The loop also ends on a failure; the count then holds the records visited so far, and the
  // returned status shows it.
  for (c->SeekToFirst(); c->Valid(); c->Next()) ++*count;
  return c->status();
}

}  // namespace orb

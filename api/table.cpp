// Table: records, locks, seeks, tags and maintenance over the host's
// application API, in the table's work area.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "api/internal.h"
#include "host/api/api.h"
#include "host/core/number_format.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "host/rdd/areas.h"
#include "driver/obdbf.h"
#include "index/obx_format.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"
#include "optimizer/codes.h"
#include "optimizer/command_layer.h"

namespace orb {
namespace {

// Takes off trailing blanks only, not tabs or zero bytes. For text that is empty or all blanks
// find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is erased; "AB  " is cut
// from position 2.
std::string trimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

Status mismatch(const FieldDef& f, const char* wanted, const Datum& d) {
  return failure(Status::Code::kTypeMismatch,
                 "field " + f.name + " takes " + wanted + "; " + d.type_name() + " " + d.ToString() + " given");
}

}  // namespace

// A memo element (any type but a block) as the host holds it.
Status memoValue(const Datum& d, const FieldDef& f, const Table::Rep& t, Value& out) {
  switch (d.type()) {
    case Datum::Type::kNull: out = Value(); return Status();
    case Datum::Type::kText: {
      std::string bytes, problem;
      if (!t.fromUtf8(d.text(), bytes, "the value of field " + f.name, &problem))
        return failure(Status::Code::kInvalidArgument, problem);
      out = Value::memo(std::move(bytes));
      return Status();
    }
    case Datum::Type::kNumber: out = Value::number(d.number(), 20, static_cast<std::uint16_t>(d.decimals())); return Status();
    case Datum::Type::kDate: out = Value::date(d.day_number()); return Status();
    case Datum::Type::kLogical: out = Value::logical(d.logical()); return Status();
    case Datum::Type::kCurrency: out = Value::currency(d.currency_ticks()); return Status();
    case Datum::Type::kDateTime: out = Value::dateTime(d.day_number(), d.time_ms()); return Status();
    case Datum::Type::kArray: {
      ValueArray items;
      // An element's text comes back from the recursive call marked as memo; inside an array it is
      // held as a plain string, so the mark is taken off. A failure at any depth ends the whole
      // conversion with out not yet set.
      for (std::size_t i = 0; i < d.size(); ++i) {
        Value e;
        if (Status s = memoValue(d.at(i), f, t, e); !s.ok()) return s;
        if (e.isMemo()) e.setMemoFlag(false);
        items.push_back(std::move(e));
      }
      out = Value::array(std::move(items));
      return Status();
    }
  }
  return Status();
}

// The kind of the value decides the Datum; the field type matters only for text: the bytes types
// pass as they are, 'C' loses its padding, everything else keeps trailing blanks. A value of none
// of the kinds tested, NIL among them, comes out as null.
Datum toDatum(const Value& v, char type, const Table::Rep& t) {
  // Bytes, not text: no code page applies.
  if (v.isString() && (type == 'Q' || type == 'G' || type == 'P' || type == 'W')) return Datum::Text(v.asString());
  if (v.isString()) {
    if (type == 'C') return Datum::Text(t.toUtf8(trimRight(v.asString())));
    return Datum::Text(t.toUtf8(v.asString()));
  }
  if (v.isInteger()) return Datum::Number(static_cast<double>(v.asInteger()), 0);
  if (v.isDouble()) return Datum::Number(v.asDouble(), v.decimals());
  if (v.isDate()) return Datum::DateFromDayNumber(v.asDate());
  if (v.isLogical()) return Datum::Logical(v.asLogical());
  if (v.isCurrency()) return Datum::Currency(v.asCurrency());
  if (v.isDateTime()) return Datum::DateTime(v.asDate(), v.asTimeMs());
  if (v.isArray()) {
    Datum a = Datum::Array();
    if (v.asArray())
      for (const Value& e : *v.asArray()) a.Append(toDatum(e, 'M', t));
    return a;
  }
  return Datum();
}

// Checks and converts one value without writing anything, so hostValues can go through a whole
// record before the table is touched. The nullable test comes first; past it, null means the field
// type's own zero, empty or blank value.
Status toValue(const Datum& d, const FieldDef& f, const Table::Rep& t, Value& out) {
  // A Visual FoxPro field of a nullable kind takes kNull as its null.
  if (d.is_null() && f.nullable) {
    out = Value();
    return Status();
  }
  switch (f.type) {
    case 'I':
    case 'B':
      if (d.is_null()) {
        out = Value::integer(0);
        return Status();
      }
      if (d.type() == Datum::Type::kCurrency) {
        out = Value::currency(d.currency_ticks());
        return Status();
      }
      if (d.type() != Datum::Type::kNumber) return mismatch(f, "a number", d);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      // 2147483647 passes and 2147483647.5 does not, which keeps the cast below in range.
      if (f.type == 'I' && !(d.number() >= -2147483648.0 && d.number() <= 2147483647.0))
        return failure(Status::Code::kInvalidArgument, "the value " + d.ToString() + " does not fit field " + f.name +
                                                           " (a 32-bit integer)");
      // The cast cuts the fraction off toward zero: 2.7 goes into an 'I' field as 2 and -2.7 as
      // -2. A 'B' field keeps the double.
      out = f.type == 'I' ? Value::integer(static_cast<std::int64_t>(d.number())) : Value::number(d.number(), 20, 0);
      return Status();
    case 'Y':
      if (d.is_null()) {
        out = Value::currency(0);
        return Status();
      }
      if (d.type() == Datum::Type::kCurrency) out = Value::currency(d.currency_ticks());
      else if (d.type() == Datum::Type::kNumber) out = Value::number(d.number(), 20, 4);
      else return mismatch(f, "currency or a number", d);
      return Status();
    case 'T':
      if (d.is_null()) {
        out = Value::dateTime(0, 0);
        return Status();
      }
      if (d.type() == Datum::Type::kDateTime) out = Value::dateTime(d.day_number(), d.time_ms());
      else if (d.type() == Datum::Type::kDate) out = Value::dateTime(d.day_number(), 0);
      else return mismatch(f, "a date-time or a date", d);
      return Status();
    case 'V': {
      FieldDef text = f;
      text.type = 'C';
      return toValue(d, text, t, out);
    }
    case 'Q':
    case 'G':
    case 'P':
    case 'W': {
      // These hold bytes, so no code page conversion is made, matching toDatum. Only 'Q' is
      // limited by the field's width; the others go out as memo values with no length test.
      if (d.is_null()) {
        out = f.type == 'Q' ? Value::string("") : Value::memo("");
        return Status();
      }
      if (d.type() != Datum::Type::kText) return mismatch(f, "text (bytes)", d);
      if (f.type == 'Q' && d.text().size() > f.width)
        return failure(Status::Code::kInvalidArgument, "the value of field " + f.name + " is " +
                                                           std::to_string(d.text().size()) + " bytes; the field holds " +
                                                           std::to_string(f.width));
      out = f.type == 'Q' ? Value::string(d.text()) : Value::memo(d.text());
      return Status();
    }
    case 'C': {
      if (d.is_null()) {
        out = Value::string("");
        return Status();
      }
      if (d.type() != Datum::Type::kText) return mismatch(f, "text", d);
      std::string bytes, problem;
      if (!t.fromUtf8(d.text(), bytes, "the value of field " + f.name, &problem))
        return failure(Status::Code::kInvalidArgument, problem);
      // Measured after conversion, in the table's bytes, and without trailing blanks: with width
      // 3, "ABC  " passes and "ABCD" is refused. The text goes on with its blanks still there.
      if (trimRight(bytes).size() > f.width)
        return failure(Status::Code::kInvalidArgument, "the value of field " + f.name + " is " +
                                                           std::to_string(bytes.size()) + " bytes wide; the field holds " +
                                                           std::to_string(f.width));
      out = Value::string(std::move(bytes));
      return Status();
    }
    case 'N':
    case 'F': {
      if (d.is_null()) {
        out = Value();  // blanked by putValues
        return Status();
      }
      if (d.type() != Datum::Type::kNumber) return mismatch(f, "a number", d);
      // formatNumber answers with '*' when the number does not fit, so this test uses the same
      // layout as the field: with width 5 and 2 decimals 99.99 just fits, and 100.00 needs a sixth
      // place.
      if (formatNumber(d.number(), f.width, f.decimals).find('*') != std::string::npos)
        return failure(Status::Code::kInvalidArgument, "the value " + d.ToString() + " does not fit field " + f.name +
                                                           " (width " + std::to_string(f.width) + ", " +
                                                           std::to_string(f.decimals) + " decimals)");
      out = Value::number(d.number(), f.width, f.decimals);
      return Status();
    }
    case 'D':
      if (d.is_null()) {
        out = Value::date(0);
        return Status();
      }
      if (d.type() != Datum::Type::kDate) return mismatch(f, "a date", d);
      out = Value::date(d.day_number());
      return Status();
    case 'L':
      if (d.is_null()) {
        out = Value();  // blanked by putValues
        return Status();
      }
      if (d.type() != Datum::Type::kLogical) return mismatch(f, "a logical", d);
      out = Value::logical(d.logical());
      return Status();
    case 'M': {
      // Numbers, dates, arrays and the like are let in only when the memo file can keep typed
      // values; text and null need no such file. With no work area to ask, typed values are
      // refused.
      WorkArea* a = t.workArea();
      if (d.type() != Datum::Type::kText && !d.is_null() && !(a && memo::takesTypedValues(a)))
        return failure(Status::Code::kTypeMismatch,
                       "field " + f.name + " takes text only (its memo file keeps no other type); " + d.type_name() + " given");
      if (d.is_null()) {
        out = Value::memo("");
        return Status();
      }
      return memoValue(d, f, t, out);
    }
    default: return failure(Status::Code::kNotSupported, "field " + f.name + " has a type this library does not write");
  }
}

Status keyValue(const Datum& d, const Table::Rep& t, Value& out) {
  switch (d.type()) {
    case Datum::Type::kText: {
      std::string bytes, problem;
      if (!t.fromUtf8(d.text(), bytes, "the key", &problem)) return failure(Status::Code::kInvalidArgument, problem);
      out = Value::string(std::move(bytes));
      return Status();
    }
    case Datum::Type::kNumber: out = Value::number(d.number(), 20, static_cast<std::uint16_t>(d.decimals())); return Status();
    case Datum::Type::kDate: out = Value::date(d.day_number()); return Status();
    case Datum::Type::kLogical: out = Value::logical(d.logical()); return Status();
    case Datum::Type::kCurrency: out = Value::currency(d.currency_ticks()); return Status();
    case Datum::Type::kDateTime: out = Value::dateTime(d.day_number(), d.time_ms()); return Status();
    default: return failure(Status::Code::kTypeMismatch, std::string("a key cannot be ") + d.type_name());
  }
}

// Works on whatever area is selected and whatever record it stands on, while names and types come
// from t, so the caller must hold a Call on t and have moved first. The stored bytes are set only
// when the buffer is valid and holds a full record.
void readRecord(Table::Rep& t, Record& out, bool values) {
  out.Reset(db::recno(), db::deleted(), t.name);
  const WorkArea* a = db::currentWorkArea();
  if (a->bufferValid && a->recordBuffer.size() >= a->recordLength)
    out.SetRaw(std::string_view(reinterpret_cast<const char*>(a->recordBuffer.data()), a->recordLength));
  if (!values) return;
  for (std::size_t i = 0; i < t.fields.size(); ++i)
    out.Add(t.fields[i].name, toDatum(db::fieldGet(static_cast<std::uint16_t>(i + 1)), t.fields[i].type, t));
}

// ---- Table ----

Table::Table(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}

Table::~Table() { (void)Close(); }

Status Table::Close() {
  Call call(rep_.get());
  if (!call.usable()) return Status();
  // The area number and the registration stay until the host has closed the area, because the
  // trigger function finds the table through them; cleared earlier, the closing events would reach
  // no callable.
  const ErrCode rc = db::closeArea();
  Status s = call.result(rc, "closing " + rep_->name);
  // The table counts as closed even when closeArea failed, and the status still carries that
  // error. Area 0 makes later Calls on it unusable.
  rep_->area = 0;
  unregisterTable(rep_.get());
  if (rep_->engine) std::erase(rep_->engine->tables, rep_.get());
  return s;
}

bool Table::is_open() const {
  std::lock_guard<std::recursive_mutex> lock(processLock());
  return rep_->engine && rep_->area != 0;
}

// These accessors take no lock and go on answering after Close, which changes none of the facts
// they read.
const std::string& Table::path() const { return rep_->path; }
bool Table::shared() const { return rep_->shared; }
bool Table::read_only() const { return rep_->readOnly; }
int Table::code_page() const { return rep_->codePage; }
std::size_t Table::field_count() const { return rep_->fields.size(); }
const FieldDef& Table::field(std::size_t i) const { return rep_->fields.at(i); }
std::uint32_t Table::field_offset(std::size_t i) const { return rep_->offsets.at(i); }
std::uint8_t Table::version() const { return rep_->version; }

Status Table::FieldPosition(std::string_view name, std::size_t* position) const {
  const std::uint16_t n = rep_->fieldNumber(name);
  if (!n) return rep_->noField(name);
  *position = n - 1;
  return Status();
}

namespace {

Status recordRange(Table::Rep& t, std::uint32_t recno) {
  const std::uint32_t count = db::reccount();
  if (recno >= 1 && recno <= count) return Status();
  return failure(Status::Code::kNotFound, "no record " + std::to_string(recno) + " in table " + t.name + " (it has " +
                                              std::to_string(count) + ")");
}

Status writable(const Table::Rep& t) {
  if (t.readOnly) return failure(Status::Code::kReadOnly, "table " + t.name + " is open read-only");
  return Status();
}

// A file lock covers each record, so the list is walked only without one. Append passes 0, which
// is no record number, to ask about the file lock alone.
bool lockedHere(std::uint32_t recno) {
  const WorkArea* a = db::currentWorkArea();
  if (a->fileLocked) return true;
  for (const LockNode* n = a->lockListHead; n; n = n->next)
    if (n->record == recno) return true;
  return false;
}

// The record's lock for one write in a shared table, when the program holds
// none; released (after the record is written back) when the write ends.
class WriteLock {
 public:
  WriteLock(Table::Rep& t, std::uint32_t recno) : recno_(recno) {
    // In an exclusive table, or under a lock the program already holds, nothing is taken and so
    // nothing is released at the end: the program's own lock outlives the write.
    if (!t.shared || lockedHere(recno)) return;
    // Tried once with no wait, unlike LockRecord; a failure is kept in status_, which the caller
    // must test before it moves to the record.
    if (!db::dbRLock(recno)) {
      status_ = failure(Status::Code::kLocked,
                        "record " + std::to_string(recno) + " of table " + t.name + " is locked by another process");
      return;
    }
    taken_ = true;
  }
  ~WriteLock() {
    if (taken_) (void)db::dbUnlock(recno_);
  }
  const Status& status() const { return status_; }

 private:
  std::uint32_t recno_;
  bool taken_ = false;
  Status status_;
};

// The values of `changes` as the host takes them, each checked against its
// field: the first problem names the field.
Status hostValues(const Table::Rep& t, const Record& changes, std::vector<std::pair<std::uint16_t, Value>>& out) {
  // Every value is converted before the first is written, so a bad one stops the operation with
  // the table untouched. A name given twice yields two entries in the given order, and the later
  // one is put last.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::uint16_t n = t.fieldNumber(changes.name(i));
    if (!n) return t.noField(changes.name(i));
    Value v;
    if (Status s = toValue(changes.value(i), t.fields[n - 1], t, v); !s.ok()) return s;
    out.emplace_back(n, std::move(v));
  }
  // Memo values last: a memo value written stands even when the record's
  // other changes are thrown away, so it goes in only once they are.
  std::stable_partition(out.begin(), out.end(), [&](const auto& e) {
    // True sends an entry to the front group: fields of type M, C, N are written as C, N, M. The
    // partition is stable, so the order within each group is kept.
    const char type = t.fields[e.first - 1].type;
    return type != 'M' && type != 'G' && type != 'P' && type != 'W';
  });
  return Status();
}

Status putValues(Call& call, Table::Rep& t, const std::vector<std::pair<std::uint16_t, Value>>& values,
                 std::uint32_t recno) {
  for (const auto& [n, v] : values) {
    // A null number or logical is written blank, as a new record holds it:
    // the host's values have no blank of those types, so the field takes a
    // value (which makes the record changed, under its lock) and its bytes
    // are then blanked before the record is written.
    const FieldDef& f = t.fields[n - 1];
    // A nullable field (Visual FoxPro) takes the null itself.
    const bool blank = v.isNil() && !f.nullable;
    const ErrCode rc = db::fieldPut(n, blank ? (f.type == 'L' ? Value::logical(false) : Value::integer(0)) : v);
    // A put can fail by its code, by a raised error or by the trigger's refusal, and the loop
    // stops at the first of these. Values put before it are not undone here; that is left to the
    // caller.
    if (rc != 0 || call.raised() || t.refused)
      return call.result(rc, "writing field " + f.name + " of record " + std::to_string(recno) + " of " + t.name);
    if (blank) {
      // Must follow the put, which would overwrite the blanks. An 'N' field of width 5 at offset
      // 11 gets spaces in bytes 11 to 15, and the size test keeps the fill inside the buffer.
      WorkArea* a = db::currentWorkArea();
      const std::uint32_t at = t.offsets[n - 1];
      if (at + f.width <= a->recordBuffer.size()) std::memset(a->recordBuffer.data() + at, ' ', f.width);
    }
  }
  return Status();
}

}  // namespace

Status Table::RecordCount(std::uint32_t* count) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  *count = db::reccount();
  return call.result(0, "counting the records of " + rep_->name);
}

Status Table::Get(std::uint32_t recno, Record* out) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = recordRange(*rep_, recno); !s.ok()) return s;
  const ErrCode rc = db::goTo(recno);
  if (rc != 0 || call.raised()) return call.result(rc, "reading record " + std::to_string(recno) + " of " + rep_->name);
  readRecord(*rep_, *out);
  // Reading the fields can raise errors of its own, so the status is taken again after readRecord;
  // out has been filled by then.
  return call.result(0, "reading record " + std::to_string(recno) + " of " + rep_->name);
}

namespace {

// The end of one write: synced to the disk, or (sync_each_write off) only
// written back to the files, where other processes read it.
ErrCode finishWrite(const Table::Rep& t) {
  if (t.syncEachWrite) return db::commit();
  WorkArea* a = db::currentWorkArea();
  return a ? a->methods->goCold(a) : kFailure;
}

}  // namespace

Status Table::Append(const Record& values, std::uint32_t* recno) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = writable(*rep_); !s.ok()) return s;
  // Converted before the append, so a value that does not fit its field leaves no new record
  // behind.
  std::vector<std::pair<std::uint16_t, Value>> hostVals;
  if (Status s = hostValues(*rep_, values, hostVals); !s.ok()) return s;
  // In a shared table the new record stays locked until its values are in.
  const ErrCode rc = db::append(!rep_->shared);
  if (rc != 0 || call.raised()) return call.result(rc, "appending to " + rep_->name, Status::Code::kLocked);
  const std::uint32_t n = db::recno();
  Status s = putValues(call, *rep_, hostVals, n);
  // Under a file lock or in an exclusive table there is no record lock to give up, and the write
  // is ended by finishWrite. Otherwise the unlock runs even after a failed put, so the record is
  // not left locked, and the first error is the one reported.
  if (rep_->shared && !lockedHere(0)) {
    const ErrCode urc = db::dbUnlock(n);
    if (s.ok()) s = call.result(urc, "writing record " + std::to_string(n) + " of " + rep_->name);
  } else if (s.ok()) {
    s = call.result(finishWrite(*rep_), "writing record " + std::to_string(n) + " of " + rep_->name);
  }
  // Set even when a value failed to go in, since the record has been added by then.
  if (recno) *recno = n;
  return s;
}

Status Table::Replace(std::uint32_t recno, const Record& changes) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = writable(*rep_); !s.ok()) return s;
  if (Status s = recordRange(*rep_, recno); !s.ok()) return s;
  std::vector<std::pair<std::uint16_t, Value>> hostVals;
  if (Status s = hostValues(*rep_, changes, hostVals); !s.ok()) return s;
  Status s;
  {
    // Locked before the move, so that goTo reads the record as it stands under the lock and no
    // other process can change it before the write.
    WriteLock lock(*rep_, recno);
    if (!lock.status().ok()) return lock.status();
    const ErrCode rc = db::goTo(recno);
    if (rc != 0) return call.result(rc, "reading record " + std::to_string(recno) + " of " + rep_->name);
    s = putValues(call, *rep_, hostVals, recno);
    // A write that fails half way leaves the record as it was: the values
    // already put are thrown away, memo values included.
    if (!s.ok() && findFunction("OB_ROLLBAC")) {
      std::vector<Value> args{Value::integer(rep_->area)};
      Value ignored;
      (void)callFunction("OB_ROLLBAC", args, ignored);
    }
    // Written back while the lock is still held, so the next process to take the lock finds the
    // new values in the file.
    if (s.ok()) s = call.result(finishWrite(*rep_), "writing record " + std::to_string(recno) + " of " + rep_->name);
  }
  // The lock was given up at the end of the block; this picks up an error raised while unlocking.
  if (s.ok()) s = call.result(0, "writing record " + std::to_string(recno) + " of " + rep_->name);
  return s;
}

namespace {

Status markRecord(Table::Rep& t, std::uint32_t recno, bool remove) {
  Call call(&t);
  if (!call.usable()) return call.closed();
  if (Status s = writable(t); !s.ok()) return s;
  if (Status s = recordRange(t, recno); !s.ok()) return s;
  const std::string what = std::string(remove ? "deleting" : "recalling") + " record " + std::to_string(recno) + " of " + t.name;
  // Made after call and therefore destroyed before it, so the unlock still runs in this table's
  // area.
  WriteLock lock(t, recno);
  if (!lock.status().ok()) return lock.status();
  ErrCode rc = db::goTo(recno);
  if (rc == 0) rc = remove ? db::deleteRecord() : db::recall();
  if (rc == 0) rc = finishWrite(t);
  return call.result(rc, what);
}

}  // namespace

Status Table::Delete(std::uint32_t recno) { return markRecord(*rep_, recno, true); }
Status Table::Recall(std::uint32_t recno) { return markRecord(*rep_, recno, false); }

// Commits whatever sync_each_write says; with that option off, finishWrite only writes records
// back, and this is the call that has them synced.
Status Table::Flush() {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  return call.result(db::commit(), "writing " + rep_->name);
}

// Compiles in the table's area, moves to the record, then evaluates; a text that does not compile
// fails before any move. The result is converted as type 'M', so text keeps its trailing blanks.
Status Table::Evaluate(std::string_view expression, std::uint32_t recno, Datum* value) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = recordRange(*rep_, recno); !s.ok()) return s;
  std::string bytes, problem;
  if (!rep_->fromUtf8(expression, bytes, "the expression", &problem)) return failure(Status::Code::kInvalidArgument, problem);
  Value block;
  expr::CompileError err;
  if (expr::compile(bytes, db::currentWorkArea(), block, &err) != 0)
    return failure(Status::Code::kInvalidArgument, "expression " + std::string(expression) + ": " + err.message +
                                                       " at position " + std::to_string(err.position + 1));
  const std::string what = "evaluating " + std::string(expression) + " on record " + std::to_string(recno) + " of " + rep_->name;
  if (ErrCode rc = db::goTo(recno); rc != 0) return call.result(rc, what);
  Value v;
  const ErrCode rc = expr::evaluate(block, v);
  // When only a raised error tells of the failure, rc is still 0, so kFailure goes in its place.
  if (rc != 0 || call.raised()) return call.result(rc ? rc : kFailure, what);
  *value = toDatum(v, 'M', *rep_);
  return Status();
}

Status Table::UncountedRecords(std::uint32_t* count) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  *count = db::currentWorkArea()->uncountedRecords;
  return Status();
}

Status Table::RepairRecordCount() {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = writable(*rep_); !s.ok()) return s;
  if (rep_->shared) return failure(Status::Code::kLocked, "repairing the record count needs table " + rep_->name + " opened exclusive");
  return call.result(obdbf::adoptFileRecordCount(db::currentWorkArea()), "repairing the record count of " + rep_->name);
}

// ---- locks ----

namespace {

// Asks `attempt` until it answers true or wait_ms have passed.
template <typename F>
bool retry(int wait_ms, F attempt) {
  // A negative wait counts as 0. The attempt comes before the clock is looked at, so there is at
  // least one; with 12 ms the tries fall at about 0, 5, 10 and 15 ms, the last one just past the
  // limit.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (attempt()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// The guard first lets go of what it held, so after a failure here it holds nothing. The Call
// spans the whole wait, and with it the process lock, so calls from other threads stand still for
// that time.
Status Table::LockRecord(std::uint32_t recno, int wait_ms, RecordLock* lock) {
  (void)lock->Release();
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = recordRange(*rep_, recno); !s.ok()) return s;
  const std::string what = "locking record " + std::to_string(recno) + " of " + rep_->name;
  if (!retry(wait_ms, [&] { return db::dbRLock(recno); })) {
    // retry answers false both for a lock held elsewhere and for an error; a raised error tells
    // them apart.
    if (call.raised()) return call.result(kFailure, what);
    return failure(Status::Code::kLocked, what + ": another process holds it");
  }
  // Filled in only once the lock is held. The guard keeps a plain pointer to this Table, which
  // must therefore outlive it, or the guard must be released first.
  lock->table_ = this;
  lock->recno_ = recno;
  return Status();
}

Status Table::LockFile(int wait_ms, FileLock* lock) {
  (void)lock->Release();
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  const std::string what = "locking table " + rep_->name;
  if (!retry(wait_ms, [] { return db::flock(); })) {
    if (call.raised()) return call.result(kFailure, what);
    return failure(Status::Code::kLocked, what + ": another process holds a lock in it");
  }
  lock->table_ = this;
  return Status();
}

RecordLock::RecordLock(RecordLock&& o) noexcept : table_(o.table_), recno_(o.recno_) { o.table_ = nullptr; }
RecordLock& RecordLock::operator=(RecordLock&& o) noexcept {
  // Without this test a self-move would release the lock it is meant to keep.
  if (this != &o) {
    (void)Release();
    table_ = o.table_;
    recno_ = o.recno_;
    o.table_ = nullptr;
  }
  return *this;
}
RecordLock::~RecordLock() { (void)Release(); }

namespace {
// Lets go of what a guard holds on `table` (record `recno`, 0 for the whole
// file) and forgets the table; nothing when it holds nothing.
Status releaseHeld(Table*& table, std::uint32_t recno) {
  if (!table) return Status();
  // The Rep is taken and the guard emptied before the unlock: table is a reference to the guard's
  // own member, so a second Release does nothing, even after a failed unlock.
  Table::Rep* t = table->rep();
  table = nullptr;
  Call call(t);
  if (!call.usable()) return Status();  // closing the table released it
  return call.result(db::dbUnlock(recno), recno ? "unlocking record " + std::to_string(recno) + " of " + t->name
                                                : "unlocking table " + t->name);
}
}  // namespace

Status RecordLock::Release() { return releaseHeld(table_, recno_); }

FileLock::FileLock(FileLock&& o) noexcept : table_(o.table_) { o.table_ = nullptr; }
FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    (void)Release();
    table_ = o.table_;
    o.table_ = nullptr;
  }
  return *this;
}
FileLock::~FileLock() { (void)Release(); }

Status FileLock::Release() { return releaseHeld(table_, 0); }

// ---- seeks and tags ----

namespace {

Status noTag(const Table::Rep& t, std::string_view tag) {
  return failure(Status::Code::kNotFound, "no tag " + upper(tag) + " in table " + t.name);
}

}  // namespace

Status Table::Seek(std::string_view tag, const Datum& key, SeekMode mode, Record* out) {
  if (mode == SeekMode::kLast) {
    // The driver's seek finds the first; the last is the end of the key's scope.
    std::unique_ptr<Cursor> c;
    // Takes the last record of a cursor scoped to the key, deleted ones included. An invalid
    // cursor with an OK status means no such key; any other status is an error and is passed on.
    if (Status s = SeekAll(tag, key, &c); !s.ok()) return s;
    c->SeekToLast();
    if (!c->Valid())
      return c->status().ok() ? failure(Status::Code::kNotFound, "no key " + key.ToString() + " in tag " + upper(tag) +
                                                                     " of " + rep_->name)
                              : c->status();
    *out = c->record();
    return Status();
  }
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  const std::uint16_t n = orderNumber(tag);
  if (!n) return noTag(*rep_, tag);
  Value k;
  if (Status s = keyValue(key, *rep_, k); !s.ok()) return s;
  (void)db::ordSetFocus(Value::integer(n));
  // clearScopes works on the controlling order, so the tag is given the focus first; a scope left
  // from earlier use could hide the key from the seek.
  clearScopes();
  ErrCode rc = 0;
  const bool found = db::seek(k, false, false, &rc);
  const std::string what = "seeking " + key.ToString() + " in tag " + upper(tag) + " of " + rep_->name;
  // A seek that failed may also come back without a find, so errors are ruled out before a false
  // found is read as no such key.
  if (rc != 0 || call.raised()) return call.result(rc, what);
  if (!found) return failure(Status::Code::kNotFound, "no key " + key.ToString() + " in tag " + upper(tag) + " of " + rep_->name);
  readRecord(*rep_, *out);
  return call.result(0, what);
}

Status Table::SeekAll(std::string_view tag, const Datum& key, std::unique_ptr<Cursor>* cursor) {
  // The same key as both bounds leaves just the entries equal to it. Deleted records are included
  // whatever the default of ReadOptions.
  ReadOptions o;
  o.order = std::string(tag);
  o.scope_low = key;
  o.scope_high = key;
  o.include_deleted = true;
  return NewCursor(o, cursor);
}

Status Table::CreateTag(std::string_view name, std::string_view key, const TagOptions& options) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = writable(*rep_); !s.ok()) return s;
  const std::string what = "creating tag " + upper(name) + " of " + rep_->name;
  // The index driver keeps no descending order: the tag would come out ascending.
  if (options.descending) return failure(Status::Code::kNotSupported, what + ": descending tags are not supported");
  std::string keyBytes, forBytes, problem;
  if (!rep_->fromUtf8(key, keyBytes, "the key of tag " + upper(name), &problem) ||
      !rep_->fromUtf8(options.for_condition, forBytes, "the FOR condition of tag " + upper(name), &problem))
    return failure(Status::Code::kInvalidArgument, problem);
  OrderCondInfo cond;
  cond.active = true;
  cond.forText = forBytes;
  // The FOR condition is compiled here, before the host is given anything, so a mistake in it is
  // reported with its position; an empty one means no condition and leaves forBlock as it was
  // made.
  if (!forBytes.empty()) {
    expr::CompileError err;
    if (expr::compile(forBytes, db::currentWorkArea(), cond.forBlock, &err) != 0)
      return failure(Status::Code::kInvalidArgument, what + ": FOR condition " + std::string(options.for_condition) +
                                                         ": " + err.message + " at position " + std::to_string(err.position + 1));
  }
  cond.descending = options.descending;
  cond.custom = options.custom;
  cond.rest = options.rest;
  cond.nextCount = options.next;
  cond.all = !options.rest && !options.next;
  // rest and next count from the current record, and an earlier call may have left that anywhere,
  // so the start is put at record 1: next = 10 counts from there.
  if (options.rest || options.next) db::goTo(1);
  // The conditions must be set first: ordCreate has no arguments for them and takes those in
  // force.
  if (ErrCode rc = db::ordCondSet(cond); rc != 0) return call.result(rc, what);
  return call.result(db::ordCreate(options.file, name, keyBytes, options.unique), what);
}

Status Table::DropTag(std::string_view name) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = writable(*rep_); !s.ok()) return s;
  const std::uint16_t n = orderNumber(name);
  if (!n) return noTag(*rep_, name);
  return call.result(db::ordDestroy(Value::integer(n)), "dropping tag " + upper(name) + " of " + rep_->name);
}

Status Table::TagCount(std::size_t* count) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  *count = db::ordCount();
  return Status();
}

Status Table::GetTag(std::size_t i, TagInfo* info) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  const std::uint16_t count = db::ordCount();
  if (i >= count)
    return failure(Status::Code::kNotFound, "no tag at position " + std::to_string(i) + " in table " + rep_->name +
                                                " (it has " + std::to_string(count) + ")");
  const Value o = Value::integer(static_cast<std::int64_t>(i + 1));
  TagInfo t;
  t.name = db::orderInfo(5, o).asString();
  t.file = db::orderInfo(7, o).asString();
  t.key = rep_->toUtf8(db::orderInfo(2, o).asString());
  t.for_condition = rep_->toUtf8(db::orderInfo(1, o).asString());
  // These details come from ORBOBX alone; under another driver, or when no summary can be had,
  // they keep the values a new TagInfo starts with.
  if (isOrbobx()) {
    orbobx::OrderSummary s;
    if (orbobx::summariseOrder(db::currentWorkArea(), static_cast<std::uint16_t>(i + 1), s)) {
      t.unique = s.unique;
      t.free_format = (s.flags & obx::kTagFreeFormat) != 0;
      t.custom = (s.flags & (obx::kTagCustom | obx::kTagCustomNoFor | obx::kTagFreeFormat)) != 0;
      t.restricted = (s.flags & obx::kTagRestricted) != 0;
      t.keys = s.keys;
    }
  }
  *info = std::move(t);
  return call.result(0, "reading tag " + info->name + " of " + rep_->name);
}

Status Table::GetTag(std::string_view name, TagInfo* info) {
  std::uint16_t n;
  {
    Call call(rep_.get());
    if (!call.usable()) return call.closed();
    n = orderNumber(name);
    if (!n) return noTag(*rep_, name);
  }
  // orderNumber counts from 1 and the other GetTag from 0: tag number 3 is asked for as position
  // 2. n is at least 1 here, so the subtraction cannot wrap.
  return GetTag(static_cast<std::size_t>(n - 1), info);
}

// ---- maintenance ----

namespace {

void report(const Progress& p, std::string_view stage, std::uint64_t done, std::uint64_t total) {
  if (p) p(stage, done, total);
}

Status exclusive(const Table::Rep& t, const char* what) {
  if (Status s = writable(t); !s.ok()) return s;
  if (t.shared) return failure(Status::Code::kLocked, std::string(what) + " needs table " + t.name + " opened exclusive");
  return Status();
}

// op takes no table: it works on the selected area, so the Call must come first. The closing
// progress report is made even when op failed, so only the status tells the outcome. The callable
// runs while the process lock is held.
Status wholeTable(Table::Rep& t, const char* stage, ErrCode (*op)(), const Progress& progress) {
  Call call(&t);
  if (!call.usable()) return call.closed();
  if (Status s = exclusive(t, stage); !s.ok()) return s;
  report(progress, stage, 0, 1);
  Status s = call.result(op(), std::string(stage) + " of " + t.name);
  report(progress, stage, 1, 1);
  return s;
}

}  // namespace

Status Table::Pack(const Progress& progress) { return wholeTable(*rep_, "pack", db::pack, progress); }
Status Table::Zap(const Progress& progress) { return wholeTable(*rep_, "zap", db::zap, progress); }
Status Table::Reindex(const Progress& progress) { return wholeTable(*rep_, "reindex", db::ordListRebuild, progress); }

Status Table::PackMemo(const Progress& progress) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (Status s = exclusive(*rep_, "memo pack"); !s.ok()) return s;
  WorkArea* a = db::currentWorkArea();
  if (!memo::stats(a).open) return failure(Status::Code::kNotFound, "table " + rep_->name + " has no memo file");
  report(progress, "memo pack", 0, 1);
  Status s = call.result(memo::pack(a), "memo pack of " + rep_->name);
  report(progress, "memo pack", 1, 1);
  return s;
}

// Goes through three stages and gathers what they find in out, going on after a finding so that
// one run covers them all. OK means the checks ran; the faults are in the report, which is emptied
// only once the table is known to be usable.
Status Table::Check(CheckReport* out, const Progress& progress) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  out->Clear();
  WorkArea* a = db::currentWorkArea();
  const std::uint64_t stages = 3;
  report(progress, "check record count", 0, stages);
  if (a->uncountedRecords)
    out->Add(rep_->name + ": " + std::to_string(a->uncountedRecords) + " records past the header's count");
  report(progress, "check index files", 1, stages);
  if (isOrbobx() && orbobx::structuralOpenError(a) != 0) {
    // Opened without its damaged structural index: the file is checked as it lies.
    const PathParts p = splitPath(a->fileName);
    const std::string index = p.drive + p.dir + p.name + orbobx::kIndexExtension;
    std::vector<std::string> faults = orbobx::checkIndexFile(a, index);
    // The open error stands even if the check of the file finds nothing, so it is reported itself;
    // without this a table that lost its index would look sound.
    if (faults.empty())
      faults.push_back(p.name + orbobx::kIndexExtension + ": does not open (error " +
                       std::to_string(orbobx::structuralOpenError(a)) + ")");
    for (auto& fault : faults) out->Add(std::move(fault));
  }
  if (isOrbobx())
    for (auto& fault : orbobx::checkArea(a)) out->Add(std::move(fault));
  report(progress, "check memo file", 2, stages);
  if (memo::stats(a).open)
    for (auto& fault : memo::check(a)) out->Add("memo: " + fault);
  report(progress, "check", stages, stages);
  call.forget();  // what the checks raised is in the report
  return Status();
}

}  // namespace orb

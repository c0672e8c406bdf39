// The module's methods. Each one catches what C++ may throw (nothing may
// cross into SQLite's C) and turns a Status into an SQLite code with the
// message in zErrMsg.
#include <sqlite3ext.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "orb/cursor.h"
#include "orb/engine.h"
#include "orb/table.h"
#include "sql/columns.h"
#include "sql/module.h"
#include "sql/planner.h"
#include "sql/undo.h"

// Only declares the pointer to SQLite's API. The extension's entry point has to fill it in before
// any sqlite3_ call here can work.
SQLITE_EXTENSION_INIT3

namespace orb::sql {

namespace {

// Kept per connected table and read by orb_stats. xFilter counts the kind of walk, settle and the
// rowid read count rows; nothing resets them before the table is disconnected.
struct Counters {
  std::uint64_t scans = 0;     // walks in record order
  std::uint64_t seeks = 0;     // walks of a tag within bounds
  std::uint64_t ordered = 0;   // walks of a tag for ORDER BY alone
  std::uint64_t fetches = 0;   // records read by rowid
  std::uint64_t rows = 0;      // rows handed to SQLite
};

struct ModuleState;

// One connected table. connect builds it, SQLite holds it through the address of base, and
// xDisconnect deletes it. The undo log, savepoints and locks belong to the current transaction and
// are emptied together by endTransaction.
struct OrbTable {
  sqlite3_vtab base{};  // first: SQLite sees this
  ModuleState* module = nullptr;
  std::string sqlName;  // lower case, for orb_stats
  std::unique_ptr<Table> table;
  TableShape shape;
  bool includeDeleted = false;
  int timeoutMs = 1000;
  UndoLog undo;
  std::vector<std::size_t> savepoints;        // undo log length at each savepoint
  std::map<std::uint32_t, RecordLock> locks;  // records written in this transaction (shared)
  Counters counters;
  // Only plan costs depend on these counts, so a stale one can make a plan slower but cannot
  // change an answer.
  std::map<std::string, std::uint64_t> estimates;  // key counts by tag and bounds
};

// Shared by all tables of one database connection. The pointers in tables are not owned: connect
// adds them, xRename moves them to the new name, xDisconnect removes them.
struct ModuleState {
  std::unique_ptr<Engine> engine;
  std::map<std::string, OrbTable*> tables;
};

// One scan in progress. For a rowid read the record sits in one and cursor stays null; for the
// other walks cursor supplies the record.
struct OrbCursor {
  sqlite3_vtab_cursor base{};
  std::unique_ptr<Cursor> cursor;
  Walk walk;
  bool eof = true;
  Record one;  // the record of a rowid read
};

// The cast holds only while base is the first member of OrbTable, and likewise for OrbCursor
// below.
OrbTable* tableOf(sqlite3_vtab* v) { return reinterpret_cast<OrbTable*>(v); }
OrbCursor* cursorOf(sqlite3_vtab_cursor* c) { return reinterpret_cast<OrbCursor*>(c); }

// Folds ASCII letters only, as SQLite does when it compares table names; bytes of UTF-8 text pass
// unchanged.
std::string lower(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// A lock that could not be had becomes SQLITE_BUSY, which tells the caller that trying again may
// help. Codes not listed, such as not found, become a plain SQLITE_ERROR.
int codeFor(const Status& s) {
  switch (s.code()) {
    case Status::Code::kOk: return SQLITE_OK;
    case Status::Code::kLocked: return SQLITE_BUSY;
    case Status::Code::kCorruption: return SQLITE_CORRUPT;
    case Status::Code::kInvalidArgument:
    case Status::Code::kTypeMismatch: return SQLITE_CONSTRAINT;
    case Status::Code::kReadOnly: return SQLITE_READONLY;
    case Status::Code::kIOError: return SQLITE_IOERR;
    default: return SQLITE_ERROR;
  }
}

// The old message is freed first because zErrMsg owns its text. It must come from SQLite's
// allocator, since SQLite frees it, and it goes through "%s" so that a percent sign in a message
// is not read as a format.
void setMessage(sqlite3_vtab* v, const std::string& m) {
  sqlite3_free(v->zErrMsg);
  v->zErrMsg = sqlite3_mprintf("%s", m.c_str());
}

int fail(sqlite3_vtab* v, const Status& s) {
  setMessage(v, std::string(s.message().empty() ? s.ToString() : std::string(s.message())));
  return codeFor(s);
}

int fail(sqlite3_vtab* v, int rc, const std::string& m) {
  setMessage(v, m);
  return rc;
}

// Runs a method body; what it throws becomes an error result.
template <typename F>
int guarded(sqlite3_vtab* v, F body) {
  // Running out of memory sets no message, because making one would need memory again. With a null
  // v the other failures return their code alone.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (const std::exception& e) {
    if (v) setMessage(v, e.what());
    return SQLITE_ERROR;
  } catch (...) {
    if (v) setMessage(v, "unexpected failure in the orb module");
    return SQLITE_ERROR;
  }
}

// Trims spaces, then removes one pair of matching quotes and halves doubled ones inside: 'it''s'
// gives it's. Text without a matching pair is returned trimmed but otherwise as written.
std::string dequote(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) {
    const char q = s.front();
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      // Skips the second quote of a doubled pair; the first has just been copied.
      if (s[i] == q && s[i + 1] == q) ++i;
    }
    return out;
  }
  return s;
}

// Expects text already in lower case. A word it does not know leaves *out alone and returns false,
// which connect reports as a bad argument.
bool flag(const std::string& v, bool* out) {
  if (v == "1" || v == "on" || v == "yes" || v == "true") *out = true;
  else if (v == "0" || v == "off" || v == "no" || v == "false") *out = false;
  else return false;
  return true;
}

// Nine digits at most: 999999999 still fits an int, so std::stoi cannot overflow. Empty text and
// signs are refused too.
bool integer(const std::string& v, int* out) {
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(v);
  return true;
}

// ---- connecting ----

int connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  // The state registerModule passed to SQLite, the same for every table of this connection.
  auto* module = static_cast<ModuleState*>(aux);
  // Reports through *err because there is no sqlite3_vtab yet to carry a message. SQLite frees the
  // text.
  auto refuse = [&](const std::string& m) {
    *err = sqlite3_mprintf("%s", m.c_str());
    return SQLITE_ERROR;
  };
  std::string path, plan;
  TableOptions options;
  bool includeDeleted = false;
  int timeout = 1000;
  // SQLite puts the module, database and table names in argv[0] to argv[2]; the arguments written
  // in USING orb(...) start at 3.
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    // An argument without '=' is the table's path. A path that contains '=' has to be given as
    // path='a=b.dbf', where the split falls on the first '='.
    if (eq == std::string::npos) {
      if (!path.empty()) return refuse("orb: a second table path '" + dequote(arg) + "'");
      path = dequote(arg);
      continue;
    }
    std::string key = lower(dequote(arg.substr(0, eq)));
    const std::string value = dequote(arg.substr(eq + 1));
    const std::string v = lower(value);
    bool ok = true;
    if (key == "path") path = value;
    else if (key == "shared") ok = flag(v, &options.shared);
    else if (key == "readonly") ok = flag(v, &options.read_only);
    else if (key == "deleted") ok = flag(v, &includeDeleted);
    else if (key == "codepage") ok = integer(v, &options.code_page);
    else if (key == "timeout") ok = integer(v, &timeout);
    else if (key == "driver") options.driver = value;
    else if (key == "plan") {
      plan = v;
      // "auto" is accepted but does the same as leaving the argument out; only "scan" is acted on
      // further down.
      ok = v == "scan" || v == "auto";
    } else return refuse("orb: unknown argument '" + key + "' (path, shared, readonly, codepage, driver, deleted, timeout, plan)");
    if (!ok) return refuse("orb: argument " + key + " cannot be '" + value + "'");
  }
  if (path.empty()) return refuse("orb: no table named (USING orb('file.dbf'))");
  // Statements end in xSync, which makes their writes durable at once.
  options.sync_each_write = false;

  // Held by a unique_ptr until the very end, so each refusal below also closes and frees what was
  // opened.
  auto t = std::make_unique<OrbTable>();
  t->module = module;
  t->sqlName = lower(argv[2]);
  t->includeDeleted = includeDeleted;
  t->timeoutMs = timeout;
  if (Status s = module->engine->OpenTable(path, options, &t->table); !s.ok())
    return refuse("orb: " + std::string(s.message()));
  Table& table = *t->table;
  std::string schema = "CREATE TABLE x(";
  // Columns are declared in field order, so column i of SQLite is field i of the table. xColumn
  // and update index records by that number.
  for (std::size_t i = 0; i < table.field_count(); ++i) {
    t->shape.columns.push_back(columnFor(table.field(i)));
    const Column& c = t->shape.columns.back();
    schema += sqlIdentifier(c.name) + " " + declaredType(c.kind) + ", ";
  }
  // The hidden column comes last, at index columns.size(). SELECT * leaves it out, but it can be
  // named in a query, an INSERT or an UPDATE.
  schema += "\"_DELETED\" INTEGER HIDDEN)";
  std::uint32_t records = 0;
  if (Status s = table.RecordCount(&records); !s.ok()) return refuse("orb: " + std::string(s.message()));
  t->shape.records = records;
  t->shape.scanOnly = plan == "scan";
  t->shape.codePage = table.code_page();
  std::size_t tags = 0;
  if (Status s = table.TagCount(&tags); !s.ok()) return refuse("orb: " + std::string(s.message()));
  for (std::size_t i = 0; i < tags; ++i) {
    TagInfo info;
    if (Status s = table.GetTag(i, &info); !s.ok()) return refuse("orb: " + std::string(s.message()));
    // A tag left out here is never offered to the planner. Walking one that lacks some records'
    // keys would lose rows, and SQLite's second check cannot bring back a row it was not given.
    if (!info.for_condition.empty() || info.unique || info.custom || info.free_format || info.restricted) continue;
    bool folded = false;
    const int col = keyColumn(t->shape.columns, info.key, &folded);
    if (col < 0) continue;
    t->shape.tags.push_back(TagUse{info.name, col, folded, info.keys});
  }
  if (int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) return refuse("orb: cannot declare " + schema);
  sqlite3_vtab_config(db, SQLITE_VTAB_CONSTRAINT_SUPPORT, 1);
  // Keeps the table from being used inside triggers and views, so a schema cannot reach the files
  // by itself.
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  // Registered only once nothing can be refused any more; otherwise the map would keep a pointer
  // to a freed table. The key is the table's name without its database, so the latest connect
  // under a name takes the entry.
  module->tables[t->sqlName] = t.get();
  *out = &t.release()->base;
  return SQLITE_OK;
}

int xConnect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  return guarded(nullptr, [&] { return connect(db, aux, argc, argv, out, err); });
}

// A function of its own, although it does the same: if xCreate and xConnect were one pointer,
// SQLite would offer the module as a table usable without CREATE VIRTUAL TABLE.
int xCreate(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** out, char** err) {
  return xConnect(db, aux, argc, argv, out, err);
}

int xDisconnect(sqlite3_vtab* v) {
  // Guarded with null rather than v, because v is freed inside the body and must not receive a
  // message afterwards.
  return guarded(nullptr, [&] {
    OrbTable* t = tableOf(v);
    auto it = t->module->tables.find(t->sqlName);
    // Removes the entry only if it is still this table's; another table of the same name may have
    // taken it over.
    if (it != t->module->tables.end() && it->second == t) t->module->tables.erase(it);
    // Locks go before the table they were taken on is closed.
    t->locks.clear();
    int rc = SQLITE_OK;
    if (t->table) rc = codeFor(t->table->Close());
    sqlite3_free(v->zErrMsg);
    delete t;
    return rc;
  });
}

// ---- planning ----

int xBestIndex(sqlite3_vtab* v, sqlite3_index_info* info) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    std::uint32_t records = 0;
    // Refreshed for each plan, as the table may have grown. If the count fails, the last known
    // figure serves.
    if (t->table->RecordCount(&records).ok()) t->shape.records = records;
    auto estimate = [t](const TagUse& tag, const Datum& low, const Datum& high, std::uint64_t* keys) {
      // The separator keeps tag name and bounds apart, so that different combinations do not run
      // together into one key.
      const std::string id = tag.name + "\x1f" + low.ToString() + "\x1f" + high.ToString();
      if (auto it = t->estimates.find(id); it != t->estimates.end()) {
        *keys = it->second;
        return true;
      }
      // Counted by the optimizer from the tag's keys (a walk of the tag
      // itself would cost as much as the query).
      ReadOptions r;
      r.for_condition = boundsCondition(t->shape.columns[static_cast<std::size_t>(tag.column)], tag.folded, low, high);
      // The tag has keys for deleted records as well, and a walk passes over them, so they count
      // towards its cost.
      r.include_deleted = true;
      // False means no estimate is known, and bestIndex has to cost the plan without one.
      if (r.for_condition.empty() || !t->table->Count(r, keys).ok()) return false;
      // Keeps the cache small: once it holds more than 256 counts it is emptied and starts over.
      if (t->estimates.size() > 256) t->estimates.clear();
      t->estimates[id] = *keys;
      return true;
    };
    return bestIndex(t->shape, info, estimate);
  });
}

// ---- reading ----

int xOpen(sqlite3_vtab* v, sqlite3_vtab_cursor** out) {
  return guarded(v, [&] {
    *out = &(new OrbCursor)->base;
    return SQLITE_OK;
  });
}

int xClose(sqlite3_vtab_cursor* c) {
  return guarded(nullptr, [&] {
    delete cursorOf(c);
    return SQLITE_OK;
  });
}

// Moves the walk on to a record it shows; SQLITE_OK with eof at the end.
int settle(OrbCursor* c) {
  OrbTable* t = tableOf(c->base.pVtab);
  // Reached only for cursor walks in practice; a rowid read has one record, so moving on from it
  // is the end.
  if (c->walk.kind == Walk::Kind::kRowid) {
    c->eof = true;
    return SQLITE_OK;
  }
  // An invalid cursor means either the end or a failed read. Only its status tells them apart, and
  // without this check an error would look like a shorter result.
  c->eof = !c->cursor->Valid();
  if (c->eof && !c->cursor->status().ok()) return fail(&t->base, c->cursor->status());
  if (!c->eof) ++t->counters.rows;
  return SQLITE_OK;
}

int xFilter(sqlite3_vtab_cursor* cur, int, const char* idxStr, int argc, sqlite3_value** argv) {
  OrbCursor* c = cursorOf(cur);
  OrbTable* t = tableOf(cur->pVtab);
  return guarded(cur->pVtab, [&] {
    // SQLite may filter the same cursor many times, for instance once per outer row of a join, so
    // the previous walk is dropped first. eof stays true until a record is found, which makes each
    // early return an empty result.
    c->cursor.reset();
    c->eof = true;
    if (!makeWalk(t->shape, idxStr, argc, argv, t->shape.codePage, &c->walk))
      return fail(cur->pVtab, SQLITE_INTERNAL, std::string("orb: a plan this module did not make: ") + (idxStr ? idxStr : ""));
    if (c->walk.empty) return SQLITE_OK;
    if (c->walk.kind == Walk::Kind::kRowid) {
      ++t->counters.fetches;
      Status s = t->table->Get(c->walk.recno, &c->one);
      // A number with no record is an empty result, not an error.
      if (s.IsNotFound()) return SQLITE_OK;
      if (!s.ok()) return fail(cur->pVtab, s);
      // Get returns deleted records too, so the rule that hides them is applied here by hand.
      if (c->one.deleted() && !t->includeDeleted) return SQLITE_OK;
      c->eof = false;
      ++t->counters.rows;
      return SQLITE_OK;
    }
    ReadOptions r;
    r.include_deleted = t->includeDeleted;
    Status s;
    // First choice when the plan supplied a condition. If the engine will not open a cursor with
    // it, control falls through to the plain walk below, which may return more rows that SQLite
    // then filters.
    if (!c->walk.condition.empty()) {
      // The optimizer's bitmap from the same tag, in record order.
      r.for_condition = c->walk.condition;
      s = t->table->NewCursor(r, &c->cursor);
      if (s.ok()) {
        // A tag plan counts as a seek here even though its records come in record order.
        ++(c->walk.kind == Walk::Kind::kScan ? t->counters.scans : t->counters.seeks);
        if (c->walk.descending) c->cursor->SeekToLast();
        else c->cursor->SeekToFirst();
        return settle(c);
      }
      r.for_condition.clear();
    }
    // A scan sets neither order nor scope and so reads the whole table in record order.
    if (c->walk.kind == Walk::Kind::kTag) {
      r.order = c->walk.tag;
      r.scope_low = c->walk.low;
      r.scope_high = c->walk.high;
    }
    s = t->table->NewCursor(r, &c->cursor);
    if (!s.ok() && c->walk.kind == Walk::Kind::kTag && (s.code() == Status::Code::kInvalidArgument ||
                                                         s.code() == Status::Code::kTypeMismatch ||
                                                         s.code() == Status::Code::kNotSupported)) {
      // A bound the tag cannot take (text outside the code page, a driver
      // without scopes): the tag's whole order still holds every answer.
      r.scope_low = r.scope_high = Datum();
      s = t->table->NewCursor(r, &c->cursor);
    }
    if (!s.ok()) return fail(cur->pVtab, s);
    // Counted from the scope actually used: a tag walk whose bounds were dropped just above counts
    // as ordered, not as a seek.
    if (c->walk.kind == Walk::Kind::kScan) ++t->counters.scans;
    else if (r.scope_low.is_null() && r.scope_high.is_null()) ++t->counters.ordered;
    else ++t->counters.seeks;
    // The direction set here must match xNext, which steps with Prev for a descending walk.
    if (c->walk.descending) c->cursor->SeekToLast();
    else c->cursor->SeekToFirst();
    return settle(c);
  });
}

int xNext(sqlite3_vtab_cursor* cur) {
  OrbCursor* c = cursorOf(cur);
  return guarded(cur->pVtab, [&] {
    if (c->walk.kind == Walk::Kind::kRowid || !c->cursor) {
      c->eof = true;
      return SQLITE_OK;
    }
    if (c->walk.descending) c->cursor->Prev();
    else c->cursor->Next();
    return settle(c);
  });
}

int xEof(sqlite3_vtab_cursor* cur) { return cursorOf(cur)->eof ? 1 : 0; }

// Meaningful only while eof is false; before that a cursor walk may have no cursor to ask.
const Record& current(OrbCursor* c) { return c->walk.kind == Walk::Kind::kRowid ? c->one : c->cursor->record(); }

int xColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i) {
  OrbCursor* c = cursorOf(cur);
  OrbTable* t = tableOf(cur->pVtab);
  return guarded(cur->pVtab, [&] {
    const Record& r = current(c);
    // The index just past the fields is the hidden _DELETED column.
    if (i == static_cast<int>(t->shape.columns.size())) {
      sqlite3_result_int(ctx, r.deleted() ? 1 : 0);
      return SQLITE_OK;
    }
    if (i < 0 || i > static_cast<int>(t->shape.columns.size())) return SQLITE_RANGE;
    const Column& col = t->shape.columns[static_cast<std::size_t>(i)];
    // UPDATE leaves an unchanged memo alone instead of rewriting it.
    if (col.kind == ColumnKind::kMemo && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    // Record values use the same index as the columns, since both follow field order.
    resultFromDatum(ctx, col, r.value(static_cast<std::size_t>(i)));
    return SQLITE_OK;
  });
}

int xRowid(sqlite3_vtab_cursor* cur, sqlite_int64* rowid) {
  OrbCursor* c = cursorOf(cur);
  *rowid = current(c).recno();
  return SQLITE_OK;
}

// ---- writing ----

// The record's lock until the transaction ends (shared tables).
Status holdLock(OrbTable* t, std::uint32_t recno) {
  // A table that is not shared needs no locks. A record written twice in one transaction is locked
  // once, as the map already holds it.
  if (!t->table->shared() || t->locks.count(recno)) return Status();
  RecordLock lock;
  if (Status s = t->table->LockRecord(recno, t->timeoutMs, &lock); !s.ok()) return s;
  t->locks.emplace(recno, std::move(lock));
  return Status();
}

// Record numbers run from 1 to 4294967295. 0, negative numbers and 4294967296 are refused rather
// than cut down to 32 bits, where 4294967296 would become 0.
bool rowidOf(sqlite3_value* v, std::uint32_t* recno) {
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return false;
  const sqlite3_int64 n = sqlite3_value_int64(v);
  if (n < 1 || n > 0xFFFFFFFFLL) return false;
  *recno = static_cast<std::uint32_t>(n);
  return true;
}

// Serves all three writes. One argument is a DELETE; otherwise argv holds the old rowid, the new
// rowid, the n fields and _DELETED. With 3 fields that makes 6 values, the fields at 2 to 4 and
// _DELETED at 5.
int update(OrbTable* t, int argc, sqlite3_value** argv, sqlite_int64* rowid) {
  sqlite3_vtab* v = &t->base;
  Table& table = *t->table;
  const std::size_t n = t->shape.columns.size();
  if (argc == 1) {  // DELETE
    std::uint32_t recno = 0;
    if (!rowidOf(argv[0], &recno)) return fail(v, SQLITE_MISMATCH, "orb: no such record");
    // Locked before it is read, so that in a shared table the state noted for undo is the one this
    // write changes.
    if (Status s = holdLock(t, recno); !s.ok()) return fail(v, s);
    Record before;
    if (Status s = table.Get(recno, &before); !s.ok()) return fail(v, s);
    // Already deleted, so nothing is logged. An entry here would make a rollback recall a record
    // that was deleted before the transaction.
    if (before.deleted()) return SQLITE_OK;
    if (Status s = table.Delete(recno); !s.ok()) return fail(v, s);
    t->undo.Add(UndoLog::Kind::kDeleted, recno);
    return SQLITE_OK;
  }
  if (static_cast<std::size_t>(argc) != n + 3) return fail(v, SQLITE_INTERNAL, "orb: unexpected column count");
  // Every value is converted and checked before anything changes.
  std::vector<Datum> values(n);
  std::vector<bool> given(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    sqlite3_value* x = argv[i + 2];
    // Set when xColumn returned no value for an unchanged memo. The field stays out of given and
    // is not written.
    if (sqlite3_value_nochange(x)) continue;
    std::string problem;
    if (!datumFromValue(x, t->shape.columns[i], &values[i], &problem)) return fail(v, SQLITE_CONSTRAINT, "orb: " + problem);
    given[i] = true;
  }
  sqlite3_value* deletedValue = argv[n + 2];
  // A _DELETED that is unchanged or NULL leaves the record's mark as it is; only a real value can
  // delete or recall.
  const bool markGiven = !sqlite3_value_nochange(deletedValue) && sqlite3_value_type(deletedValue) != SQLITE_NULL;
  const bool mark = markGiven && sqlite3_value_int64(deletedValue) != 0;

  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {  // INSERT
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
      return fail(v, SQLITE_CONSTRAINT, "orb: a record's number (rowid) is given by the table, not chosen");
    Record r;
    // NULLs are not passed on, so Append decides what an unset field holds.
    for (std::size_t i = 0; i < n; ++i)
      if (given[i] && !(sqlite3_value_type(argv[i + 2]) == SQLITE_NULL)) r.Set(t->shape.columns[i].name, values[i]);
    std::uint32_t recno = 0;
    if (Status s = table.Append(r, &recno); !s.ok()) return fail(v, s);
    // Logged before the lock is tried: if the lock fails, the record is already in the file and
    // the undo must find it.
    t->undo.Add(UndoLog::Kind::kAppended, recno);
    *rowid = recno;
    if (Status s = holdLock(t, recno); !s.ok()) return fail(v, s);
    // Needs no undo entry of its own, because undoing the append deletes the record anyway.
    if (mark) {
      if (Status s = table.Delete(recno); !s.ok()) return fail(v, s);
    }
    return SQLITE_OK;
  }

  // UPDATE
  std::uint32_t recno = 0, target = 0;
  if (!rowidOf(argv[0], &recno)) return fail(v, SQLITE_MISMATCH, "orb: no such record");
  if (!rowidOf(argv[1], &target) || target != recno)
    return fail(v, SQLITE_CONSTRAINT, "orb: a record's number (rowid) cannot change");
  if (Status s = holdLock(t, recno); !s.ok()) return fail(v, s);
  Record before;
  if (Status s = table.Get(recno, &before); !s.ok()) return fail(v, s);
  Record changes, former;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    // A value equal to the stored one is skipped, so an UPDATE that changes nothing writes
    // nothing. former gets exactly the fields that changes gets, which lets the undo put back
    // those and no others.
    if (!given[i] || values[i] == before.value(i)) continue;
    changes.Set(t->shape.columns[i].name, values[i]);
    former.Set(t->shape.columns[i].name, before.value(i));
    any = true;
  }
  if (any) {
    if (Status s = table.Replace(recno, changes); !s.ok()) return fail(v, s);
    // Added only after Replace succeeded, and before the delete mark is touched, so a failure in
    // the next step still leaves this change in the log.
    t->undo.Add(UndoLog::Kind::kReplaced, recno, std::move(former));
  }
  // Only a real change of the mark is written and logged. Setting _DELETED=1 on a deleted record
  // does nothing.
  if (markGiven && mark != before.deleted()) {
    if (Status s = mark ? table.Delete(recno) : table.Recall(recno); !s.ok()) return fail(v, s);
    t->undo.Add(mark ? UndoLog::Kind::kDeleted : UndoLog::Kind::kRecalled, recno);
  }
  return SQLITE_OK;
}

int xUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite_int64* rowid) {
  return guarded(v, [&] { return update(tableOf(v), argc, argv, rowid); });
}

// ---- transactions ----

void endTransaction(OrbTable* t) {
  t->undo.Clear();
  t->savepoints.clear();
  t->locks.clear();
  t->estimates.clear();
}

int xBegin(sqlite3_vtab* v) {
  return guarded(v, [&] {
    endTransaction(tableOf(v));
    return SQLITE_OK;
  });
}

// Changes reach the files here: a failure now still rolls the statement back.
int xSync(sqlite3_vtab* v) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    // SQLite calls xSync before xCommit, and only this step can still refuse the commit; xCommit
    // merely clears the transaction's state.
    if (Status s = t->table->Flush(); !s.ok()) return fail(v, s);
    return SQLITE_OK;
  });
}

int xCommit(sqlite3_vtab* v) {
  return guarded(v, [&] {
    endTransaction(tableOf(v));
    return SQLITE_OK;
  });
}

int xRollback(sqlite3_vtab* v) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    // Mark 0 undoes the whole log. The locks are held until the old values are back and flushed,
    // and are released even if that failed.
    Status s = t->undo.UndoTo(*t->table, 0);
    if (s.ok()) s = t->table->Flush();
    endTransaction(t);
    return s.ok() ? SQLITE_OK : fail(v, s);
  });
}

int xSavepoint(sqlite3_vtab* v, int n) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    // Fills levels this table did not see with the current log length. With marks [0], 5 log
    // entries and n = 2, the marks become [0, 5, 5]. Marks deeper than n are cut off.
    t->savepoints.resize(static_cast<std::size_t>(n) + 1, t->undo.size());
    t->savepoints[static_cast<std::size_t>(n)] = t->undo.size();
    return SQLITE_OK;
  });
}

int xRelease(sqlite3_vtab* v, int n) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    // Forgets mark n and the deeper ones but keeps the log entries, since an outer savepoint or a
    // full rollback may still need them. With 3 marks, releasing 1 leaves only mark 0.
    if (t->savepoints.size() > static_cast<std::size_t>(n)) t->savepoints.resize(static_cast<std::size_t>(n));
    return SQLITE_OK;
  });
}

int xRollbackTo(sqlite3_vtab* v, int n) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    if (t->savepoints.size() <= static_cast<std::size_t>(n)) return SQLITE_OK;
    Status s = t->undo.UndoTo(*t->table, t->savepoints[static_cast<std::size_t>(n)]);
    // Mark n itself stays, because after ROLLBACK TO the savepoint is still open and can be rolled
    // back to again. Record locks also stay until the transaction ends.
    t->savepoints.resize(static_cast<std::size_t>(n) + 1);
    return s.ok() ? SQLITE_OK : fail(v, s);
  });
}

int xRename(sqlite3_vtab* v, const char* name) {
  return guarded(v, [&] {
    OrbTable* t = tableOf(v);
    // Moves the map entry so that orb_stats finds the table under its new name; the file keeps its
    // own name.
    t->module->tables.erase(t->sqlName);
    t->sqlName = lower(name);
    t->module->tables[t->sqlName] = t;
    return SQLITE_OK;
  });
}

// ---- orb_stats(TABLE) ----

void stats(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Called by SQLite directly and not through guarded, so it has to stop exceptions itself.
  try {
    auto* module = static_cast<ModuleState*>(sqlite3_user_data(ctx));
    const unsigned char* name = sqlite3_value_text(argv[0]);
    auto it = module->tables.find(lower(name ? reinterpret_cast<const char*>(name) : ""));
    if (it == module->tables.end()) {
      sqlite3_result_error(ctx, "orb_stats: no orb table of that name", -1);
      return;
    }
    const Counters& k = it->second->counters;
    const std::string s = "scans=" + std::to_string(k.scans) + " seeks=" + std::to_string(k.seeks) +
                          " ordered=" + std::to_string(k.ordered) + " fetches=" + std::to_string(k.fetches) +
                          " rows=" + std::to_string(k.rows);
    // The text is local to this block, so SQLite is told to make its own copy.
    sqlite3_result_text(ctx, s.c_str(), -1, SQLITE_TRANSIENT);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

sqlite3_module makeModule() {
  sqlite3_module m{};
  // SQLite looks at the savepoint methods only from version 2 on; with a lower number, ROLLBACK TO
  // would not reach the undo log.
  m.iVersion = 3;
  m.xCreate = xCreate;
  m.xConnect = xConnect;
  m.xBestIndex = xBestIndex;
  m.xDisconnect = xDisconnect;
  m.xDestroy = xDisconnect;  // DROP TABLE forgets the table; its files stay
  m.xOpen = xOpen;
  m.xClose = xClose;
  m.xFilter = xFilter;
  m.xNext = xNext;
  m.xEof = xEof;
  m.xColumn = xColumn;
  m.xRowid = xRowid;
  m.xUpdate = xUpdate;
  m.xBegin = xBegin;
  m.xSync = xSync;
  m.xCommit = xCommit;
  m.xRollback = xRollback;
  m.xRename = xRename;
  m.xSavepoint = xSavepoint;
  m.xRelease = xRelease;
  m.xRollbackTo = xRollbackTo;
  return m;
}

// SQLite keeps the pointer to this structure, so it has to outlive every connection that
// registered the module.
const sqlite3_module kModule = makeModule();

// Run by SQLite when the module is dropped or its connection closes.
void destroyState(void* p) { delete static_cast<ModuleState*>(p); }

}  // namespace

int registerModule(sqlite3* db) {
  try {
    auto state = std::make_unique<ModuleState>();
    if (Status s = Engine::Open(EngineOptions(), &state->engine); !s.ok()) return SQLITE_ERROR;
    ModuleState* raw = state.get();
    // The module owns the state from here, on success or failure.
    int rc = sqlite3_create_module_v2(db, "orb", &kModule, state.release(), destroyState);
    if (rc != SQLITE_OK) return rc;
    // Borrows the state with no destructor of its own, because the module already frees it; a
    // second one would free it twice.
    return sqlite3_create_function_v2(db, "orb_stats", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, raw, stats, nullptr,
                                      nullptr, nullptr);
  } catch (...) {
    return SQLITE_NOMEM;
  }
}

}  // namespace orb::sql

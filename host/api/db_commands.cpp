/*
 * Runs the record-processing commands on the current work area. Each command first resolves its
 * field names and compiles its expressions, then passes over the records either through the
 * driver's own method (transfer, sort, evaluate) or through walkScope with a callback. Commands
 * that write a new table go through NewTable, which builds the files under temporary names; its
 * finish() must get the command's status for them to take the final names. Helpers that open or
 * close another area put the caller's selection back before they return. The one piece of state
 * that outlives a command here is the console stream pointer.
 */
#include "host/api/db_commands.h"

#include "host/api/api.h"
#include "host/rdd/areas.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/rdd/scope_walk.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/workarea.h"

namespace orb::db {
namespace {

// Reduces the compiler's result to 0 or kFailure, so `if (compileIn(...))` reads as "did not
// compile". The error has been raised by then, and callers just return.
ErrCode compileIn(WorkArea* a, const std::string& text, Value& block) {
  return expr::compileOrRaise(text, a, block) == 0 ? 0 : kFailure;
}

// Only the first ten characters count, in upper case: "customer_name" is looked up as
// "CUSTOMER_N". Returns -1 when there is no such field, so test the result before casting it to an
// unsigned index.
int fieldIndex(const WorkArea* a, std::string_view name) {
  const std::string key = upper(name.substr(0, std::min<std::size_t>(name.size(), 10)));
  for (std::uint16_t i = 0; i < a->fieldCount; ++i)
    if (a->fields[i].name == key) return i;
  return -1;
}

// Raises the error and hands back kFailure, so that a caller can report and leave in one return
// statement.
ErrCode noSuchField(std::string_view name) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kNoVariable;
  e.subsystem = "BASE";
  e.description = "Variable does not exist";
  e.operation = std::string(name);
  launchError(e);
  return kFailure;
}

// Decides whether kTransferMatch may be set. One difference is enough to rule out raw record
// copies: a width of 10 against 12 would shift the bytes of the fields behind it.
bool sameField(const FieldInfo& x, const FieldInfo& y) {
  return x.name == y.name && x.type == y.type && x.subType == y.subType && x.width == y.width &&
         x.decimals == y.decimals;
}

// Opens `file` in the lowest free area without selecting it; returns the area.
WorkArea* openAside(std::string_view file, std::string_view driver) {
  // The selection is restored whether or not the open succeeds, so a null result leaves the caller
  // in the area it started from. An area that is returned belongs to the caller, who must close
  // it.
  const std::uint16_t keep = areas::currentNumber();
  areas::select(0);
  const ErrCode rc = useArea(driver, file);
  WorkArea* a = rc == 0 ? areas::current() : nullptr;
  areas::select(keep);
  return a;
}

// closeArea() works on the selected area, hence the switch there and back. Null is accepted and
// does nothing; the status of the close is dropped.
void closeAside(WorkArea* a) {
  if (!a) return;
  const std::uint16_t keep = areas::currentNumber();
  areas::select(a->areaNumber);
  closeArea();
  areas::select(keep);
}

// Raises the error of a file the command could not make or replace.
void raiseFileError(std::uint16_t genCode, std::uint16_t subCode, std::uint16_t dos, const std::string& file) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = genCode;
  e.subCode = subCode;
  e.osCode = dos;
  e.subsystem = "Orb";
  e.fileName = file;
  launchError(e);
}

// A command's new table (COPY TO, SORT TO, TOTAL), made under a name of its
// own beside the one asked for ("NAME$.EXT", its memo file "NAME$" too) and
// opened aside. finish() closes it and, when the command succeeded, moves
// the memo file and then the table over the names asked for; a command that
// fails (or is killed) leaves whatever had those names as it was.
class NewTable {
 public:
  // Construction can fail at two points: the new table cannot be created or opened, or the name
  // asked for is in use. Both leave area() null, which the caller must test before it uses the
  // table.
  NewTable(std::string_view file, const std::vector<FieldInfo>& fields, std::string_view driver,
           std::uint8_t version = 0) {
    // For "out.dbf" the table is built as "out$.dbf". It stays in the same drive and directory as
    // the target, so finish() has just the base name to change.
    const PathParts p = splitPath(file);
    const std::string temp = p.drive + p.dir + p.name + "$" + p.ext;
    // Over an existing table (and memo file) the new files have their mode
    // and owner from the first byte: made empty with them here, the create
    // then cuts them. One the new table does not use goes again below.
    const std::string base = p.drive + p.dir + upper(p.name + "$");
    std::vector<std::string> made;
    // The table's own extension comes first, then the memo extensions, since which memo file the
    // driver will make is not known yet. An extension with no existing file is skipped, as there
    // is no mode or owner to carry over.
    for (const std::string ext : {p.ext.empty() ? std::string(".DBF") : upper(p.ext), std::string(".DBT"),
                                  std::string(".FPT"), std::string(".OBT")}) {
      const std::string existing = p.drive + p.dir + p.name + ext;
      if (!fileio::exists(existing)) continue;
      const fileio::Handle h = fileio::createLike(base + ext, existing, fileio::kReadWrite | fileio::kCreate |
                                                                           fileio::kShareDenyReadWrite);
      // Not fatal: without the prepared file, createTable() simply makes its own.
      if (h == fileio::kInvalidHandle) continue;
      fileio::close(h);
      made.push_back(base + ext);
    }
    // The create runs with a free area selected, so that it cannot disturb the table the command
    // reads from.
    const std::uint16_t keep = areas::currentNumber();
    areas::select(0);
    const ErrCode rc = createTable(temp, fields, driver, false, "", version);
    areas::select(keep);
    if (rc == 0) area_ = openAside(temp, driver);
    if (!area_) {
      // A create that failed part-way leaves its file.
      fileio::remove(fileio::applyDefaultExtension(upper(temp), ".DBF"));
      return;
    }
    // The names are taken from the opened table, not from `temp`, because the driver may have
    // completed or changed them. finish() derives the final names from these. memo_ stays empty
    // when the table has no memo file.
    table_ = area_->fileName;
    if (area_->memoHandle != fileio::kInvalidHandle) memo_ = fileio::handleName(area_->memoHandle);
    // Example: an old OUT.DBT led to an empty OUT$.DBT above, but the new table keeps its memos in
    // OUT$.FPT. The .DBT is then removed here. Resolved paths are compared because the same file
    // may be spelled in two ways.
    for (const std::string& m : made)
      if (fileio::resolvedPath(m) != fileio::resolvedPath(table_) &&
          (memo_.empty() || fileio::resolvedPath(m) != fileio::resolvedPath(memo_)))
        fileio::remove(m);
    // A table open under the name asked for (the source itself, say) is
    // not replaced: the name is refused as a create of it would be.
    const std::string target = placeOf(table_);
    // The probe asks for exclusive access, which fails while the file is open elsewhere. Testing
    // now refuses the command before any record is copied, instead of at the final move.
    if (fileio::exists(target)) {
      const fileio::Handle probe = fileio::open(target, "", fileio::kReadWrite | fileio::kShareDenyReadWrite);
      if (probe == fileio::kInvalidHandle) {
        // The code is read before finish(), whose own file operations could overwrite it.
        const std::uint16_t dos = fileio::lastDosError();
        (void)finish(kFailure);
        raiseFileError(gen::kOpen, 1004, dos, target);
        return;
      }
      fileio::close(probe);
    }
  }
  NewTable(const NewTable&) = delete;
  NewTable& operator=(const NewTable&) = delete;
  // Covers the paths that leave a command without calling finish(): the table is closed and its
  // temporary files are removed. After an earlier finish() area_ is null and this does nothing.
  ~NewTable() { (void)finish(kFailure); }

  WorkArea* area() const { return area_; }

  // Closes the table; with rc 0 (the command succeeded) it takes the names
  // asked for. The command's status, or the close's or the move's failure.
  ErrCode finish(ErrCode rc) {
    // No table was opened, or it is finished already. The answer is never 0 here, so a command
    // without a target cannot report success.
    if (!area_) return rc ? rc : kFailure;
    const std::uint16_t keep = areas::currentNumber();
    areas::select(area_->areaNumber);
    const ErrCode closed = closeArea();
    areas::select(keep);
    area_ = nullptr;
    // A failed close counts as a failure of the command, so that a table that may be incomplete is
    // not moved over the old one. An earlier failure keeps its own status.
    if (rc == 0) rc = closed;
    // Once one move fails, rc is non-zero and the next is not tried: a memo file that could not be
    // moved keeps the table from being moved without it.
    for (const std::string* file : {&memo_, &table_})
      if (rc == 0 && !file->empty() && !fileio::replace(*file, placeOf(*file))) {
        raiseFileError(gen::kWrite, 1011, fileio::lastDosError(), placeOf(*file));
        rc = kFailure;
      }
    if (rc == 0) return 0;
    if (!memo_.empty()) fileio::remove(memo_);
    fileio::remove(table_);
    return rc;
  }

 private:
  // The name a new file takes: its own without the "$" behind the base name.
  static std::string placeOf(const std::string& temp) {
    // Takes off one "$" only, the one the constructor added. A table the user calls "A$" is built
    // as "A$$" and gets "A$" back.
    PathParts p = splitPath(temp);
    if (!p.name.empty() && p.name.back() == '$') p.name.pop_back();
    return p.drive + p.dir + p.name + p.ext;
  }

  WorkArea* area_ = nullptr;
  std::string table_, memo_;
};

// The source fields named (all when none) and the structure match.
ErrCode selectFields(WorkArea* src, const std::vector<std::string>& names, std::vector<FieldInfo>& out,
                     std::vector<std::uint16_t>& index) {
  // Both lists are appended to or replaced in step, so out[k] describes source field index[k];
  // `index` must come in empty. Named fields keep the order in which they were named, not that of
  // the table.
  if (names.empty()) {
    out = src->fields;
    for (std::uint16_t i = 0; i < src->fieldCount; ++i) index.push_back(i);
    return 0;
  }
  for (const std::string& n : names) {
    const int i = fieldIndex(src, n);
    if (i < 0) return noSuchField(n);
    out.push_back(src->fields[i]);
    index.push_back(static_cast<std::uint16_t>(i));
  }
  return 0;
}

// Raises no error of its own. Null means that no table is in use, which the commands turn into
// kFailure before they touch a method table.
WorkArea* requireArea() { return areas::current(); }

}  // namespace

// The scope is reset first, so nothing from an earlier use survives. After a failure it may be
// partly filled and should not be used.
ErrCode makeScope(const ScopeClauses& c, ScopeInfo& scope) {
  scope = ScopeInfo{};
  WorkArea* a = requireArea();
  if (!c.forText.empty()) {
    if (compileIn(a, c.forText, scope.forBlock)) return kFailure;
    scope.forText = c.forText;
  }
  if (!c.whileText.empty()) {
    if (compileIn(a, c.whileText, scope.whileBlock)) return kFailure;
    scope.whileText = c.whileText;
  }
  scope.next = c.next;
  scope.record = c.record;
  scope.rest = c.rest;
  return 0;
}

ErrCode copyTo(std::string_view file, const std::vector<std::string>& names, const ScopeInfo& scope,
               std::string_view driver, const TableShape* shape) {
  WorkArea* src = requireArea();
  if (!src) return kFailure;
  std::vector<FieldInfo> fields;
  std::vector<std::uint16_t> index;
  // Field names and the shape are checked before NewTable is constructed, so a misspelled field
  // creates no file.
  if (ErrCode rc = selectFields(src, names, fields, index)) return rc;
  if (shape && shape->fields.size() != fields.size()) return kFailure;
  NewTable target(file, shape ? shape->fields : fields, driver.empty() ? src->driverName : driver,
                  shape ? shape->version : 0);
  WorkArea* dst = target.area();
  if (!dst) return kFailure;
  TransferInfo t;
  t.target = dst;
  t.scope = scope;
  // Matching needs the same number of fields, each at its old position with the same description.
  // FIELDS C, A from a table A, B, C gives the map {2,0}, {0,1} and no match; naming A, B, C in
  // order still matches.
  bool match = fields.size() == src->fields.size();
  for (std::size_t i = 0; i < index.size(); ++i) {
    t.fieldMap.push_back({index[i], static_cast<std::uint16_t>(i)});
    if (index[i] != i || !sameField(src->fields[index[i]], dst->fields[i])) match = false;
  }
  if (match && !shape) t.flags |= kTransferMatch;
  return target.finish(src->methods->transfer(src, &t));
}

ErrCode appendFrom(std::string_view file, const std::vector<std::string>& names, const ScopeInfo& scope,
                   std::string_view driver) {
  WorkArea* dst = requireArea();
  if (!dst) return kFailure;
  WorkArea* src = openAside(file, driver.empty() ? dst->driverName : driver);
  if (!src) return kFailure;
  TransferInfo t;
  t.target = dst;
  t.scope = scope;
  ErrCode rc = 0;
  // A FIELDS list rules out a match from the start, since raw copies would bring over the fields
  // left out as well.
  bool match = names.empty() && src->fieldCount == dst->fieldCount;
  for (std::uint16_t i = 0; i < src->fieldCount; ++i) {
    const int j = fieldIndex(dst, src->fields[i].name);
    // A source field unknown to the target is skipped without an error; its values are not copied.
    if (j < 0) {
      match = false;
      continue;
    }
    if (!names.empty()) {
      bool wanted = false;
      for (const std::string& n : names) wanted = wanted || upper(n) == src->fields[i].name;
      if (!wanted) continue;
    }
    if (j != i || !sameField(src->fields[i], dst->fields[j])) match = false;
    t.fieldMap.push_back({i, static_cast<std::uint16_t>(j)});
  }
  if (match) t.flags |= kTransferMatch;
  // The scope is walked with the source selected.
  const std::uint16_t keep = areas::currentNumber();
  areas::select(src->areaNumber);
  rc = src->methods->transfer(src, &t);
  areas::select(keep);
  closeAside(src);
  return rc;
}

ErrCode sortTo(std::string_view file, const std::vector<SortKeyClause>& keys, const ScopeInfo& scope,
               std::string_view driver) {
  WorkArea* src = requireArea();
  if (!src) return kFailure;
  SortInfo info;
  for (const SortKeyClause& k : keys) {
    const int i = fieldIndex(src, k.field);
    if (i < 0) return noSuchField(k.field);
    SortKeySpec sortKey;
    sortKey.field = static_cast<std::uint16_t>(i);
    // The two flags are independent and may both be set for one key.
    sortKey.flags = static_cast<std::uint16_t>((k.descending ? kSortDescending : 0) | (k.caseless ? kSortCaseless : 0));
    info.keys.push_back(sortKey);
  }
  NewTable target(file, src->fields, driver.empty() ? src->driverName : driver);
  WorkArea* dst = target.area();
  if (!dst) return kFailure;
  info.transfer.target = dst;
  info.transfer.scope = scope;
  // The target is created from the source's own field list, so the match is set without comparing
  // fields.
  info.transfer.flags = kTransferMatch;
  return target.finish(src->methods->sort(src, &info));
}

ErrCode totalOn(std::string_view keyText, std::string_view file, const std::vector<std::string>& sumFields,
                const ScopeInfo& scope, std::string_view driver) {
  WorkArea* src = requireArea();
  if (!src) return kFailure;
  Value key;
  if (compileIn(src, std::string(keyText), key)) return kFailure;
  return totalOn(key, file, sumFields, scope, driver);
}

// Works in a single pass. The first record of a run of equal keys is copied at once, sums gather
// in `totals`, and they are written into that copy when the key changes. Keys A, A, B with amounts
// 2, 3, 4 give A with 5 and B with 4. Only neighbouring records are compared, so A, B, A gives
// three records; the source must be in key order to get one per key.
ErrCode totalOn(const Value& key, std::string_view file, const std::vector<std::string>& sumFields,
                const ScopeInfo& scope, std::string_view driver) {
  WorkArea* src = requireArea();
  if (!src) return kFailure;
  std::vector<std::uint16_t> sums;
  for (const std::string& n : sumFields) {
    const int i = fieldIndex(src, n);
    if (i < 0) return noSuchField(n);
    sums.push_back(static_cast<std::uint16_t>(i));
  }
  // Memo fields are left out, so positions in the target can differ from those in the source.
  // writeTotals therefore looks its fields up by name.
  std::vector<FieldInfo> fields;
  for (const FieldInfo& f : src->fields)
    if (f.type != kFieldMemo) fields.push_back(f);
  NewTable target(file, fields, driver.empty() ? src->driverName : driver);
  WorkArea* dst = target.area();
  if (!dst) return kFailure;
  std::string currentKey;
  bool open = false;
  std::vector<double> totals(sums.size());
  // Relies on the target still standing on the record copied for the run, so it must be called
  // before the next transferRecord().
  auto writeTotals = [&]() -> ErrCode {
    for (std::size_t k = 0; k < sums.size(); ++k) {
      const int j = fieldIndex(dst, src->fields[sums[k]].name);
      if (j < 0) continue;
      Value v = Value::number(totals[k], src->fields[sums[k]].width, src->fields[sums[k]].decimals);
      if (ErrCode rc = dst->methods->putValue(dst, static_cast<std::uint16_t>(j), &v)) return rc;
    }
    return 0;
  };
  ErrCode rc = walkScope(src, scope, [&]() -> ErrCode {
    Value k;
    if (expr::evaluate(key, k)) return kFailure;
    // Keys are compared by their display text, which lets one comparison serve all key types.
    const std::string text = expr::displayString(k);
    if (!open || text != currentKey) {
      // `open` is false until the first record has been copied; before that there is no target
      // record to write totals into.
      if (open)
        if (ErrCode r = writeTotals()) return r;
      TransferInfo t;
      t.target = dst;
      if (ErrCode r = src->methods->transferRecord(src, &t)) return r;
      std::fill(totals.begin(), totals.end(), 0.0);
      currentKey = text;
      open = true;
    }
    for (std::size_t s = 0; s < sums.size(); ++s) {
      Value v;
      if (ErrCode r = src->methods->getValue(src, sums[s], &v)) return r;
      totals[s] += v.asDouble();
    }
    return 0;
  });
  // The last run has no following key change to write it out. With no record in scope, `open` is
  // still false and the new table stays empty.
  if (rc == 0 && open) rc = writeTotals();
  return target.finish(rc);
}

ErrCode count(const ScopeInfo& scope, std::uint32_t& result) {
  result = 0;
  WorkArea* a = requireArea();
  if (!a) return kFailure;
  return walkScope(a, scope, [&]() -> ErrCode {
    ++result;
    return 0;
  });
}

namespace {
// Expressions are compiled once, before the walk, and evaluated for each record visited. `result`
// has one total per expression even when the call fails early. `n` counts the records for which
// all expressions were evaluated.
ErrCode sumAndCount(const std::vector<std::string>& exprs, const ScopeInfo& scope, std::vector<double>& result,
                    std::uint32_t& n) {
  WorkArea* a = requireArea();
  result.assign(exprs.size(), 0.0);
  n = 0;
  if (!a) return kFailure;
  std::vector<Value> blocks(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i)
    if (compileIn(a, exprs[i], blocks[i])) return kFailure;
  return walkScope(a, scope, [&]() -> ErrCode {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      Value v;
      if (expr::evaluate(blocks[i], v)) return kFailure;
      result[i] += v.asDouble();
    }
    ++n;
    return 0;
  });
}
}  // namespace

ErrCode sum(const std::vector<std::string>& exprs, const ScopeInfo& scope, std::vector<double>& result) {
  std::uint32_t n = 0;
  return sumAndCount(exprs, scope, result, n);
}

ErrCode average(const std::vector<std::string>& exprs, const ScopeInfo& scope, std::vector<double>& result) {
  std::uint32_t n = 0;
  const ErrCode rc = sumAndCount(exprs, scope, result, n);
  // With no record in scope the average is 0 instead of a division by zero. Values 3 and 4 give 7
  // / 2 = 3.5.
  for (double& v : result) v = n ? v / n : 0.0;
  return rc;
}

ErrCode dbEval(const Value& block, const ScopeInfo& scope) {
  WorkArea* a = requireArea();
  if (!a) return kFailure;
  EvalInfo info;
  info.block = block;
  info.scope = scope;
  return a->methods->evaluate(a, &info);
}

namespace {
// The scope, or the current record alone.
ErrCode forEach(const ScopeInfo& scope, bool currentOnly, const std::function<ErrCode(WorkArea*)>& visit) {
  WorkArea* a = requireArea();
  if (!a) return kFailure;
  if (currentOnly) {
    std::uint16_t eof = 0;
    a->methods->eof(a, &eof);
    return eof ? 0 : visit(a);
  }
  return walkScope(a, scope, [&]() { return visit(a); });
}
}  // namespace

ErrCode replace(const std::vector<Assignment>& assignments, const ScopeInfo& scope, bool currentOnly) {
  WorkArea* a = requireArea();
  if (!a) return kFailure;
  // All names and expressions are resolved before the walk, so an unknown field or a syntax error
  // in the last assignment changes no record.
  std::vector<std::pair<std::uint16_t, Value>> compiled;
  for (const Assignment& s : assignments) {
    const int i = fieldIndex(a, s.field);
    if (i < 0) return noSuchField(s.field);
    Value block;
    if (compileIn(a, s.exprText, block)) return kFailure;
    compiled.push_back({static_cast<std::uint16_t>(i), block});
  }
  return forEach(scope, currentOnly, [&](WorkArea* w) -> ErrCode {
    // Every value is computed before any field changes (REPLACE A WITH B, B WITH A).
    std::vector<Value> values(compiled.size());
    for (std::size_t k = 0; k < compiled.size(); ++k)
      if (expr::evaluate(compiled[k].second, values[k])) return kFailure;
    for (std::size_t k = 0; k < compiled.size(); ++k)
      if (ErrCode rc = w->methods->putValue(w, compiled[k].first, &values[k])) return rc;
    return 0;
  });
}

ErrCode deleteRecords(const ScopeInfo& scope, bool currentOnly) {
  return forEach(scope, currentOnly, [](WorkArea* w) { return w->methods->deleteRecord(w); });
}

ErrCode recallRecords(const ScopeInfo& scope, bool currentOnly) {
  return forEach(scope, currentOnly, [](WorkArea* w) { return w->methods->recall(w); });
}

namespace {
// Each line is put together in full before it is written, so a record whose expression fails
// leaves no partial line in the output.
ErrCode showBlocks(std::ostream& out, const std::vector<Value>& blocks, const ScopeInfo& scope, bool currentOnly,
                   bool off) {
  return forEach(scope, currentOnly, [&](WorkArea* w) -> ErrCode {
    std::string line;
    if (!off) {
      Value rn = Value::integer(0);
      w->methods->recordNumber(w, &rn);
      std::string num = std::to_string(rn.asInteger());
      // Right-aligns the number in seven columns. The size test also keeps the unsigned
      // subtraction from wrapping; a longer number is shown whole and pushes its line to the
      // right.
      if (num.size() < 7) num.insert(0, 7 - num.size(), ' ');
      std::uint16_t del = 0;
      w->methods->deleted(w, &del);
      line = num + (del ? "*" : " ");
    }
    bool first = true;
    auto add = [&](const Value& v) {
      // Without OFF a blank also goes before the first value, behind the deleted mark: deleted
      // record 12 with value ABC gives "     12* ABC". With OFF the line starts with the value
      // itself.
      if (!first || !off) line += ' ';
      first = false;
      line += expr::displayString(v);
    };
    if (blocks.empty()) {
      for (std::uint16_t i = 0; i < w->fieldCount; ++i) {
        Value v;
        if (ErrCode rc = w->methods->getValue(w, i, &v)) return rc;
        add(v);
      }
    } else {
      for (const Value& b : blocks) {
        Value v;
        if (expr::evaluate(b, v)) return kFailure;
        add(v);
      }
    }
    out << line << '\n';
    return 0;
  });
}

ErrCode show(std::ostream& out, const std::vector<std::string>& exprs, const ScopeInfo& scope, bool currentOnly,
             bool off) {
  WorkArea* a = requireArea();
  if (!a) return kFailure;
  std::vector<Value> blocks(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i)
    if (compileIn(a, exprs[i], blocks[i])) return kFailure;
  return showBlocks(out, blocks, scope, currentOnly, off);
}

// Returns a reference to the pointer, so that setConsole() can assign through it and console()
// reads the same slot. The stream is not owned: whoever sets it must keep it alive or set null
// first.
std::ostream*& consoleSlot() {
  static std::ostream* out = nullptr;
  return out;
}
}  // namespace

ErrCode listBlocks(std::ostream& out, const std::vector<Value>& blocks, const ScopeInfo& scope, bool off) {
  if (!requireArea()) return kFailure;
  return showBlocks(out, blocks, scope, false, off);
}

void setConsole(std::ostream* out) { consoleSlot() = out; }
std::ostream* console() { return consoleSlot(); }

ErrCode list(std::ostream& out, const std::vector<std::string>& exprs, const ScopeInfo& scope, bool off) {
  return show(out, exprs, scope, false, off);
}

ErrCode display(std::ostream& out, const std::vector<std::string>& exprs, const ScopeInfo& scope,
                bool currentOnly, bool off) {
  return show(out, exprs, scope, currentOnly, off);
}

}  // namespace orb::db

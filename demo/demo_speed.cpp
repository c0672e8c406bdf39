// The speed demonstrations: the same host code against DBFNTX and ORBOBX
// (index builds, an ordered walk, seeks, APPEND FROM), and COUNT with and
// without the query optimizer, its SET FILTER level and a roll-your-own
// filter of tagged records.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/expr/expr.h"
#include "host/screen/widgets.h"

namespace orb::demo {

namespace {

using screen::Browse;
namespace key = screen::key;

// ---- 15. benchmarks ----

// One row of the table: its time (or, for the index size, its figure) under
// each driver, with what the step found.
struct BenchRow {
  BenchRow(const char* l) : label(l) {}  // NOLINT: a row from its label
  const char* label;
  double seconds[2] = {0, 0};  // DBFNTX, ORBOBX
  std::string extra[2];        // the size, or what a step found
  bool timed = true;
};

// The label column of the optimizer's rows: 50 wide where the screen has
// room, narrower on an 80-column screen so both figure columns (20 and 28
// wide) stay in view; a longer label is cut.
std::size_t labelWidth(const Context& c) {
  const int room = c.s.maxCol() + 1 - 2 - 20 - 28;
  return static_cast<std::size_t>(std::clamp(room, 20, 50));
}

// One row of figures under the two column heads; a label longer than its
// column stands whole on rows of its own above them. Returns the rows used.
int figureRow(Context& c, int row, const std::string& label, const std::string& plain, const std::string& optimized) {
  int used = 0;
  std::string shown = label;
  if (label.size() > labelWidth(c)) {
    used = keyLine(c, row, label);
    shown.clear();
  }
  c.s.say(row + used, 2, padRight(shown, labelWidth(c)) + padLeft(plain, 20) + padLeft(optimized, 28));
  return used + 1;
}

void removeBenchFiles() {
  for (const char* f : {"DEST.DBF", "DEST.OBX", "INDEX1.NTX", "INDEX2.NTX", "INDEX3.NTX", "INDEX1.OBX", "INDEX2.OBX",
                        "INDEX3.OBX"})
    eraseFile(f);
}

// One driver's round over DEST.DBF; false when a step failed.
bool benchRound(Context& c, const char* driver, bool shared, std::vector<BenchRow>& rows, int column) {
  removeBenchFiles();
  if (!copyFile("TEMP.DBF", "DEST.DBF")) return false;
  // The whole round, the index builds too, runs under the round's open.
  if (db::useArea(driver, "DEST", "", shared) != 0) return false;
  const bool ntx = std::string_view(driver) == "DBFNTX";
  const char* const keys[] = {"LAST+FIRST", "CITY", "MARRIED"};
  const char* const names[] = {"INDEX1", "INDEX2", "INDEX3"};
  std::int64_t bytes = 0;
  for (int i = 0; i < 3; ++i) {
    IndexJob job = indexJob(names[i], names[i], keys[i]);
    job.progress = Progress::kNone;
    startTimer();
    if (indexOn(c, job) != 0) return false;
    rows[static_cast<std::size_t>(i)].seconds[column] = elapsed();
  }
  for (const char* n : names) bytes += fileSize(std::string(n) + (ntx ? ".NTX" : ".OBX"));
  rows[3].extra[column] = num(bytes) + " Bytes";
  // The three files in the order list, INDEX1 controlling, whichever
  // orders a build left open.
  db::ordListClear();
  for (const char* n : names) db::ordListAdd(n);
  db::ordSetFocus(Value::integer(1));
  startTimer();
  for (db::goTop(); !db::eof(); db::skip()) {
  }
  rows[4].seconds[column] = elapsed();
  const char* const values[] = {"Jones", "Scott", "Smith", "Zzzzz"};
  int found = 0;
  startTimer();
  for (int i = 0; i < 1000; ++i) found += db::seek(Value::string(values[i % 4])) ? 1 : 0;
  rows[5].seconds[column] = elapsed();
  rows[5].extra[column] = num(found) + " found";
  startTimer();
  const bool appended = db::appendFrom("SOURCE", {}, ScopeInfo{}) == 0;
  rows[6].seconds[column] = elapsed();
  rows[6].extra[column] = num(db::reccount()) + " recs";
  db::closeArea();
  return appended;
}

void showBench(Context& c, const std::string& mode, const std::vector<BenchRow>& rows, int top) {
  c.s.say(top, 2, padRight("[ " + mode + " ]", 36) + padLeft("DBFNTX", 20) + padLeft("ORBOBX", 20));
  int row = top + 1;
  for (const BenchRow& r : rows) {
    std::string line = padRight(r.label, 36);
    for (int i = 0; i < 2; ++i) {
      std::string cell = r.timed ? seconds(r.seconds[i]) : r.extra[i];
      if (r.timed && !r.extra[i].empty()) cell += " " + r.extra[i];
      line += padLeft(cell, 20);
    }
    c.s.say(row++, 2, line);
  }
}

// ---- 16. query optimizer ----

struct CountRow {
  std::string expr;
  std::uint32_t plain = 0, optimized = 0;
  double plainSeconds = 0, optimizedSeconds = 0;
};

// Runs a record command the way the optimizer's command layer does: under
// the command filter, without its FOR condition, when the condition can be
// answered from the indexes (the filtered skip then visits the bitmap's
// records and tests any remainder itself); with the FOR condition otherwise.
template <class Run>
void underCommandFilter(const std::string& cond, const ScopeInfo& forScope, Run run) {
  if (hostCall("_Q7SETCMDF", {Value::string(cond)}).asInteger() > 0) {
    run(ScopeInfo{});
    hostCall("_Q7RESTCMD", {});
  } else {
    run(forScope);
  }
}

// The record count of a table the step made (opened apart, exclusive and
// read-only, in a new area); 0 when it does not open.
std::uint32_t reccountOf(std::string_view table) {
  const std::uint32_t here = db::currentArea();
  std::uint32_t n = 0;
  if (db::useArea("ORBOBX", table, "", false, true, true) == 0) n = db::reccount();
  db::closeArea();
  db::select(static_cast<std::uint16_t>(here));
  return n;
}

// LIST's lines shown a page at a time in a message window (the screen is
// up: nothing goes to the terminal); Esc ends the listing.
void showListing(Context& c, const std::string& title, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  screen::MessageWindow w(c.s, 6, 2, c.s.maxRow() - 2, c.s.maxCol() - 2, "W+/B", title);
  const std::size_t page = static_cast<std::size_t>(std::max(1, w.innerRows() - 1));
  for (std::size_t first = 0;; first += page) {
    for (std::size_t i = 0; i < page; ++i)
      w.line(static_cast<int>(i), first + i < lines.size() ? lines[first + i] : "");
    if (w.waitKey() == key::kEsc || first + page >= lines.size()) break;
  }
}

// Clears the page below the title and heads it with the condition and the
// two columns; `scope` gets the FOR condition. False when it does not compile.
bool commandPage(Context& c, const std::string& cond, ScopeInfo& scope) {
  newPage(c);
  c.s.say(2, 2, padRight("FOR " + cond, labelWidth(c)) + padLeft("[ Pure CLIPPER ]", 20) + padLeft("[ Optimized w/ Quick Orb ]", 28));
  db::ScopeClauses clauses;
  clauses.forText = cond;
  return db::makeScope(clauses, scope) == 0;
}

// TOTAL and LIST with a FOR condition, plain and under the command filter.
void optimizedTotalList(Context& c) {
  if (!available(c, "_Q7SETCMDF") || !available(c, "_Q7RESTCMD")) return;
  const std::string cond = "AGE = 26 .AND. MARRIED";
  const std::size_t width = static_cast<std::size_t>(c.s.maxCol() - 3);
  ScopeInfo scope;
  if (!commandPage(c, cond, scope)) return;
  // TOTAL ON STATE TO DEMOTOTL FIELDS SALARY FOR ...: one record per state
  // in STATE order.
  db::ordSetFocus(Value::string("STATE"));
  eraseFile("DEMOTOTL.DBF");
  startTimer();
  db::totalOn("STATE", "DEMOTOTL", {"SALARY"}, scope);
  const double totalPlain = elapsed();
  const std::uint32_t plainStates = reccountOf("DEMOTOTL");
  eraseFile("DEMOTOTL.DBF");
  startTimer();
  underCommandFilter(cond, scope, [](const ScopeInfo& sc) { db::totalOn("STATE", "DEMOTOTL", {"SALARY"}, sc); });
  const double totalOptimized = elapsed();
  const std::uint32_t optimizedStates = reccountOf("DEMOTOTL");
  eraseFile("DEMOTOTL.DBF");
  db::ordSetFocus(Value::integer(0));
  int row = 3;
  row += figureRow(c, row, "TOTAL ON STATE TO DEMOTOTL FIELDS SALARY", num(plainStates) + " recs " + seconds(totalPlain),
                   num(optimizedStates) + " recs " + seconds(totalOptimized));
  // LIST LAST, FIRST, STATE, AGE FOR ...
  const std::vector<std::string> fields = {"LAST", "FIRST", "STATE", "AGE"};
  std::ostringstream plain, optimized;
  startTimer();
  db::list(plain, fields, scope);
  const double listPlain = elapsed();
  startTimer();
  underCommandFilter(cond, scope, [&](const ScopeInfo& sc) { db::list(optimized, fields, sc); });
  const double listOptimized = elapsed();
  auto lineCount = [](const std::string& t) { return static_cast<std::int64_t>(std::count(t.begin(), t.end(), '\n')); };
  const std::int64_t listed = lineCount(optimized.str());
  row += figureRow(c, row, "LIST LAST, FIRST, STATE, AGE", num(lineCount(plain.str())) + " recs " + seconds(listPlain),
                   num(listed) + " recs " + seconds(listOptimized));
  c.s.say(c.s.maxRow() - 1, 2, padRight("Press any key to see the list...", width));
  c.s.inkey();
  showListing(c, " LIST FOR " + cond + " (" + num(listed) + " recs) ", optimized.str());
}

// SUM, AVERAGE and COPY TO with a FOR condition, plain and through the
// optimizer (Q7_DBEVAL, Q7_COPY), side by side.
void optimizedCommands(Context& c) {
  if (!available(c, "Q7_DBEVAL") || !available(c, "Q7_COPY")) return;
  const std::string cond = "STATE = \"CA\" .AND. MARRIED";
  const std::size_t width = static_cast<std::size_t>(c.s.maxCol() - 3);
  ScopeInfo scope;
  if (!commandPage(c, cond, scope)) return;
  auto cell = [](const std::string& figure, double t) { return padLeft(figure + " " + seconds(t), 20); };
  // SUM SALARY and AVERAGE AGE.
  std::vector<double> sum, avg;
  startTimer();
  db::sum({"SALARY"}, scope, sum);
  const double sumPlain = elapsed();
  startTimer();
  db::average({"AGE"}, scope, avg);
  const double avgPlain = elapsed();
  expr::setVariable("NDEMOSUM", Value::number(0.0));
  expr::setVariable("NDEMOAGE", Value::number(0.0));
  expr::setVariable("NDEMOCNT", Value::number(0.0));
  Value block;
  if (expr::compile("{|| NDEMOSUM := NDEMOSUM + SALARY, NDEMOAGE := NDEMOAGE + AGE, NDEMOCNT := NDEMOCNT + 1}",
                    nullptr, block) != 0)
    return;
  startTimer();
  hostCall("Q7_DBEVAL", {block, Value::string(cond)});
  const double evalOptimized = elapsed();
  Value s, a, n;
  expr::getVariable("NDEMOSUM", s);
  expr::getVariable("NDEMOAGE", a);
  expr::getVariable("NDEMOCNT", n);
  const double count = n.asDouble();
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", sum.empty() ? 0.0 : sum[0]);
  std::string plainSum = text;
  std::snprintf(text, sizeof text, "%.0f", s.asDouble());
  c.s.say(3, 2, padRight("SUM SALARY", labelWidth(c)) + cell(plainSum, sumPlain) + padLeft(std::string(text) + " " + seconds(evalOptimized), 28));
  std::snprintf(text, sizeof text, "%.2f", avg.empty() ? 0.0 : avg[0]);
  std::string plainAvg = text;
  std::snprintf(text, sizeof text, "%.2f", count > 0 ? a.asDouble() / count : 0.0);
  c.s.say(4, 2, padRight("AVERAGE AGE", labelWidth(c)) + cell(plainAvg, avgPlain) + padLeft(std::string(text) + " (same pass)", 28));
  // COPY TO.
  startTimer();
  db::copyTo("DEMOCOPY", {}, scope);
  const double copyPlain = elapsed();
  const std::uint32_t plainCount = reccountOf("DEMOCOPY");
  eraseFile("DEMOCOPY.DBF");
  startTimer();
  hostCall("Q7_COPY", {Value::string("DEMOCOPY"), Value(), Value::string(cond)});
  const double copyOptimized = elapsed();
  const std::uint32_t optimizedCount = reccountOf("DEMOCOPY");
  for (const char* f : {"DEMOCOPY.DBF", "DEMOCOPY.OBT"}) eraseFile(f);
  c.s.say(5, 2, padRight("COPY TO DEMOCOPY", labelWidth(c)) + cell(num(plainCount) + " recs", copyPlain) +
                    padLeft(num(optimizedCount) + " recs " + seconds(copyOptimized), 28));
  c.s.say(c.s.maxRow() - 1, 2, padRight("Press any key...", width));
  c.s.inkey();
}

}  // namespace

void demoBenchmarks(Context& c) {
  if (!fileExists("SOURCE.DBF") || !fileExists("TEMP.DBF")) {
    ask(c, "SOURCE.DBF or TEMP.DBF Missing!;;Use the TBLGEN.EXE utility to;create them, like this:      ;;C:\\> TBLGEN 500 /fSOURCE;C:\\> TBLGEN 2500", {"Ok"});
    return;
  }
  msg(c, "The same host code runs against DBFNTX;and ORBOBX, first SHARED, then EXCLUSIVE.;DEST.DBF is refreshed with 2500 records;before each round.");
  int top = 3;
  for (const bool shared : {true, false}) {
    std::vector<BenchRow> rows = {{"INDEX ON LAST+FIRST TO INDEX1"}, {"INDEX ON CITY       TO INDEX2"},
                                  {"INDEX ON MARRIED    TO INDEX3"}, {"Total index size"},
                                  {"SKIP From BOF() to EOF()"},      {"1000 SEEKs (75% Found)"},
                                  {"APPEND FROM SOURCE (500 Records)"}};
    rows[3].timed = false;
    const bool ok = benchRound(c, "DBFNTX", shared, rows, 0) & benchRound(c, "ORBOBX", shared, rows, 1);
    db::closeAll();
    double total[2] = {0, 0};
    for (const BenchRow& r : rows)
      for (int i = 0; i < 2; ++i) total[i] += r.seconds[i];
    showBench(c, shared ? "SHARED" : "EXCLUSIVE", rows, top);
    c.s.say(top + 8, 2, padRight(ok ? "Total time" : "Total time (a step failed: ERROR)", 36) +
                            padLeft(seconds(total[0]), 20) + padLeft(seconds(total[1]), 20));
    top += 10;
  }
  removeBenchFiles();
  c.s.say(std::min(top, c.s.maxRow() - 1), 2, "Press any key...");
  c.s.inkey();
}

void demoOptimizer(Context& c) {
  if (!need(c, "TEST10K.DBF",
            "TEST10K.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  "
            "For example: TBLGEN 10000 /fTEST10K"))
    return;
  for (const char* f : {"Q7_COUNTFO", "Q7_ISOPTIM", "Q7_NEWFILT", "Q7_FILTCHG", "Q7_SETAREA", "Q7_FILTCOU",
                        "Q7_FILTINV", "Q7_ISFILTR", "Q7_ISFILTE"})
    if (!available(c, f)) return;
  msg(c, "Quick Orb turns FOR and filter conditions;into record bitmaps built from the indexes.;Let's compare COUNT with and without it.");
  eraseFile("TESTX.OBX");
  if (db::useArea("ORBOBX", "TEST10K", "", false) != 0) return;
  const char* const tags[][2] = {{"LASTFIRST", "LAST+FIRST"}, {"MARRIED", "MARRIED"}, {"HIREDATE", "HIREDATE"},
                                 {"SALARY", "SALARY"},        {"STATE", "STATE"},     {"AGE", "AGE"}};
  c.s.say(2, 2, "Building TESTX.OBX: ");
  for (const auto& t : tags) {
    IndexJob job = indexJob("TESTX", t[0], t[1], 2, 22);
    job.progress = Progress::kNone;
    indexOn(c, job);
  }
  db::ordSetFocus(Value::integer(0));
  newPage(c);
  const std::vector<std::string> exprs = {
      "STATE = \"CA\"", "AGE = 21", "LAST = \"Evans\"", "HIREDATE = CTOD(\"01/24/83\")", "MARRIED",
      "AGE = 21 .OR. AGE = 26", "AGE = 25 .OR. LAST = \"Smith\"", "AGE = 26 .AND. MARRIED",
      "AGE = 30 .AND. STATE = \"FL\"", "AGE > 22 .AND. AGE < 30",
      "(AGE > 22 .AND. AGE < 30) .OR. (STATE = \"CA\" .AND. MARRIED) .OR. LAST = \"Jones\""};
  c.s.say(2, 2, padRight("COUNT FOR ...", labelWidth(c)) + padLeft("[ Pure CLIPPER ]", 20) +
                    padLeft("[ Optimized w/ Quick Orb ]", 28));
  int row = 3;
  for (const std::string& e : exprs) {
    CountRow r{e};
    db::ScopeClauses clauses;
    clauses.forText = e;
    ScopeInfo scope;
    startTimer();
    if (db::makeScope(clauses, scope) == 0) db::count(scope, r.plain);
    r.plainSeconds = elapsed();
    startTimer();
    r.optimized = static_cast<std::uint32_t>(hostCall("Q7_COUNTFO", {Value::string(e)}).asInteger());
    r.optimizedSeconds = elapsed();
    // A condition longer than its column stands whole on a row of its own,
    // its figures on the next.
    if (row < c.s.maxRow() - 3)
      row += figureRow(c, row, e, num(r.plain) + " " + seconds(r.plainSeconds),
                       num(r.optimized) + " " + seconds(r.optimizedSeconds));
  }
  c.s.say(c.s.maxRow() - 1, 2, "Press any key...");
  c.s.inkey();
  optimizedCommands(c);
  optimizedTotalList(c);
  // SET FILTER through the optimizer, and its level.
  const std::string filter = "AGE > 22 .AND. AGE < 30";
  db::setFilter(filter);
  db::goTop();
  static const char* const levelWords[] = {"None", "Part", "Full"};
  const std::int64_t level = hostCall("Q7_ISFILTE", {}).asInteger();
  newPage(c);
  sayLine(c, 2, "SET FILTER TO " + filter + "    QuickOrb:  Optimization level = " +
                    levelWords[level >= 0 && level <= 2 ? level : 0]);
  Browse fb(3, 2, -3, -3);
  fb.setTitle(" TEST10K.DBF ");
  fb.setKeyLine("<Enter> - Edit   <Esc> - Exit", -1);
  fb.run(c.s);
  db::clearFilter();
  // A roll-your-own filter: the records tagged with Space.
  const Value handle = hostCall("Q7_NEWFILT", {Value::integer(db::reccount())});
  db::goTop();
  newPage(c);
  sayLine(c, 2, "Tagged: 0");
  keyLine(c, c.s.maxRow() - 1, "[Space] - Tag Record  [F2] - Show Tagged  [F3] - Reverse  [Enter] - Edit  [Esc]");
  Browse rb(3, 2, -3, -3);
  rb.setTitle(" RYO FILTER ");
  rb.setMark([&] {
    return hostCall("Q7_ISFILTR", {handle, Value::integer(db::recno())}).asLogical() ? '\xFB' : db::deleted() ? '*' : ' ';
  });
  rb.setKeyHook([&](Browse&, int k) {
    if (k == key::kSpace) {
      hostCall("Q7_FILTCHG", {handle, Value::integer(db::recno())});
      sayLine(c, 2, "Tagged: " + num(hostCall("Q7_FILTCOU", {handle}).asInteger()));
      return Browse::Hook::kHandled;
    }
    if (k == key::kF3) {
      hostCall("Q7_FILTINV", {handle});
      sayLine(c, 2, "Tagged: " + num(hostCall("Q7_FILTCOU", {handle}).asInteger()));
      return Browse::Hook::kHandled;
    }
    if (k == key::kF2) {
      const std::uint32_t r = db::recno();
      hostCall("Q7_SETAREA", {handle});
      db::goTop();
      Browse tb(5, 4, -5, -5);
      tb.setTitle(" TAGGED RECORDS ");
      tb.run(c.s);
      hostCall("Q7_CHGOWNE", {handle});
      db::clearFilter();
      db::goTo(r);
      return Browse::Hook::kHandled;
    }
    return Browse::Hook::kDefault;
  });
  rb.run(c.s);
  db::closeArea();
  eraseFile("TESTX.OBX");
}

}  // namespace orb::demo

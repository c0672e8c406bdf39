// Helpers the demonstrations share: messages, calls by name, files, index
// builds with their progress displays, timings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "demo/demo.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"
#include "host/screen/widgets.h"

namespace orb::demo {

// Shared by the demonstrations that need TEST.DBF, which pass it to need().
const char* const kTestMissing =
    "TEST.DBF not found!    Use the TBLGEN.EXE;utility to create one before running this;program.  For example: "
    "TBLGEN 1000";

// noAlert silences only these explanations. Questions from ask() and the alerts of available() and
// need() still appear.
void msg(Context& c, std::string_view text) {
  if (!c.noAlert) screen::alert(c.s, text);
}

int ask(Context& c, std::string_view text, const std::vector<std::string>& buttons) {
  return screen::alert(c.s, text, buttons);
}

// Tells the user when the function is missing, so a caller can simply return on false.
bool available(Context& c, std::string_view name) {
  if (findFunction(name) != nullptr) return true;
  std::string upper(name);
  // The cast to unsigned char is required: std::toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  screen::alert(c.s, upper + " is not available in this build");
  return false;
}

// False covers both a missing function, which is announced, and a call that failed, which is not.
bool call(Context& c, std::string_view name, std::vector<Value> args, Value& out) {
  if (!available(c, name)) return false;
  return callFunction(name, args, out);
}

// Unlike call(), shows no message. A failed call yields an empty Value, which the caller can't
// tell from a function that returned one, so check with available() first where that matters.
Value hostCall(std::string_view name, std::vector<Value> args) {
  Value out;
  if (!callFunction(name, args, out)) return Value();
  return out;
}

// Field names in the text are resolved against the current work area. An error yields an empty
// Value, with no message.
Value eval(std::string_view text) {
  Value out;
  if (expr::evaluateText(text, db::currentWorkArea(), out) != 0) return Value();
  return out;
}

bool need(Context& c, std::string_view file, std::string_view missingText) {
  if (fileExists(file)) return true;
  screen::alert(c.s, missingText);
  return false;
}

bool fileExists(std::string_view name) { return fileio::exists(name); }

// Returns -1 when the file can't be opened, which keeps that case apart from an empty file's 0.
std::int64_t fileSize(std::string_view name) {
  const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return -1;
  const std::int64_t n = fileio::size(h);
  fileio::close(h);
  return n;
}

// A file that isn't there counts as erased; false means that it exists and couldn't be removed.
bool eraseFile(std::string_view name) { return !fileio::exists(name) || fileio::remove(name); }

bool copyFile(std::string_view from, std::string_view to) {
  const fileio::Handle in = fileio::open(from, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (in == fileio::kInvalidHandle) return false;
  const fileio::Handle out = fileio::create(to, "", fileio::kReadWrite | fileio::kCreate);
  bool ok = out != fileio::kInvalidHandle;
  std::vector<char> buf(65536);
  while (ok) {
    const std::int64_t n = fileio::read(in, buf.data(), static_cast<std::uint32_t>(buf.size()));
    // Zero bytes is the normal end of the file, while a negative count is a read error and fails
    // the copy.
    if (n <= 0) { ok = n == 0; break; }
    ok = fileio::write(out, buf.data(), static_cast<std::uint32_t>(n)) == n;
  }
  fileio::close(in);
  // close() stands first so that it runs even when the copy has already failed; its own failure
  // also fails the copy. A partly written target is left in place.
  if (out != fileio::kInvalidHandle) ok = fileio::close(out) && ok;
  return ok;
}

bool writeTextFile(std::string_view name, const std::vector<std::string>& lines) {
  const fileio::Handle h = fileio::create(name, "", fileio::kReadWrite | fileio::kCreate);
  if (h == fileio::kInvalidHandle) return false;
  bool ok = true;
  for (const std::string& l : lines) {
    const std::string text = l + "\r\n";
    // After the first failed write the remaining lines are skipped, but the loop still falls
    // through to the close.
    ok = ok && fileio::write(h, text.data(), static_cast<std::uint32_t>(text.size())) ==
                   static_cast<std::int64_t>(text.size());
  }
  return fileio::close(h) && ok;
}

// A file that can't be opened and an empty one both give an empty string. Line ends are kept as
// they stand in the file.
std::string readTextFile(std::string_view name) {
  std::string text;
  const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return text;
  char buf[4096];
  std::int64_t n;
  while ((n = fileio::read(h, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  fileio::close(h);
  return text;
}

// ---- index builds with progress ----

namespace {

// The build in progress: what DOTS() and the counter window draw.
struct BuildState {
  Context* c = nullptr;
  const IndexJob* job = nullptr;
  screen::MessageWindow* window = nullptr;
  std::uint32_t calls = 0, total = 0;
  int col = 0;
};
// Points at a BuildState on indexOn's stack, and is null when no build runs; DOTS() and
// _DEMOCOUNT() then draw nothing and just answer true.
BuildState* build = nullptr;

// DOTS(): one dot per EVERY records at the next column of the dot row.
bool dots(std::span<Value>, Value& out) {
  if (build && build->c && build->col <= build->c->s.maxCol()) {
    build->c->s.say(build->job->row, build->col++, ".");
    build->c->s.refresh();
  }
  // In Clipper an index build's EVAL block must return true for the build to go on; false would
  // stop it.
  out = Value::logical(true);
  return true;
}

// _DEMOCOUNT(): the counter window's current record and percentage.
bool counter(std::span<Value>, Value& out) {
  if (build && build->window) {
    ++build->calls;
    // The position is worked out from the number of calls, so it can overshoot at the end. With
    // every = 50 and 120 records, the first call shows 50 and 41%, and a third would give 150,
    // which is cut to 120 and 100%.
    std::uint32_t current = build->calls * static_cast<std::uint32_t>(build->job->every);
    if (current > build->total) current = build->total;
    const std::uint32_t pct = build->total ? current * 100 / build->total : 100;
    // Rows 3 and 4 are the lines that indexOn labelled; column 22 is just past those labels.
    build->window->at(3, 22, padLeft(num(current), 8));
    build->window->at(4, 22, padLeft(num(pct), 7) + "%");
    build->c->s.refresh();
  }
  out = Value::logical(true);
  return true;
}

void registerProgressFunctions() {
  // A static initializer runs once, so later builds don't register the functions again.
  static const bool done = registerDirectFunction("DOTS", dots) && registerDirectFunction("_DEMOCOUNT", counter);
  (void)done;
}

}  // namespace

// Fields not set here keep the defaults of IndexJob. The row and column matter only for the row of
// dots.
IndexJob indexJob(std::string bag, std::string tag, std::string key, int row, int col) {
  IndexJob job;
  job.bag = std::move(bag);
  job.tag = std::move(tag);
  job.key = std::move(key);
  job.row = row;
  job.col = col;
  return job;
}

// Returns 0 on success, otherwise the code of whichever step failed, ordCondSet or ordCreate.
std::uint16_t indexOn(Context& c, const IndexJob& job) {
  registerProgressFunctions();
  BuildState state;
  state.c = &c;
  state.job = &job;
  state.col = job.col;
  state.total = db::reccount();
  OrderCondInfo cond;
  cond.active = true;
  cond.forText = job.forText;
  cond.useCurrent = job.useCurrent;
  cond.custom = job.custom;
  std::unique_ptr<screen::MessageWindow> window;
  if (job.progress != Progress::kNone) {
    const char* text = job.progress == Progress::kDots ? "{|| DOTS()}" : "{|| _DEMOCOUNT()}";
    // If the block doesn't compile, the index is still built, only without its progress display.
    if (expr::compile(text, nullptr, cond.evalBlock) != 0) cond.evalBlock = Value();
    cond.step = static_cast<std::uint32_t>(std::max(job.every, 1));
    // The row of dots ends at the screen's edge: a longer build draws a dot
    // every so many more records.
    if (job.progress == Progress::kDots) {
      const std::uint32_t room = static_cast<std::uint32_t>(std::max(c.s.maxCol() - job.col, 1));
      // Rounded up so that the dots fit. With maxCol 79 and column 22 there is room for 57; 10000
      // records then need a step of at least 176, which gives 56 dots.
      cond.step = std::max(cond.step, (state.total + room - 1) / room);
    }
  }
  if (job.progress == Progress::kCounter) {
    const int top = c.s.maxRow() / 2 - 4;
    const int left = c.s.maxCol() / 2 - 20;
    window = std::make_unique<screen::MessageWindow>(c.s, top, left, top + 6, left + 40, "W+/B");
    window->line(0, "Creating Index      : " + (job.bag.empty() ? db::alias() : job.bag));
    window->line(1, "Tag name            : " + job.tag);
    window->line(2, "Total Records       : " + padLeft(num(state.total), 8));
    window->line(3, "Current Record      : " + padLeft("0", 8));
    window->line(4, "Percentage complete :");
    // Only borrowed: the window belongs to the unique_ptr above, which outlives the build and
    // closes it when indexOn returns.
    state.window = window.get();
  }
  // Saved and put back afterwards, so a build started from within another doesn't lose the outer
  // one's display.
  BuildState* previous = build;
  build = &state;
  std::uint16_t rc = db::ordCondSet(cond);
  if (rc == 0) {
    // Engaged only for fromFile jobs, and declared outside the if so that it stays alive through
    // ordCreate.
    std::optional<expr::StoredTexts> stored;
    if (job.fromFile) stored.emplace();
    rc = db::ordCreate(job.bag, job.tag, job.key, false, job.forText);
  }
  // Reached on failure too; without it the pointer would refer to a local that is gone once this
  // function returns.
  build = previous;
  return rc;
}

// ---- timings and text ----

namespace {
// One timer serves all the demonstrations, so a second startTimer() discards the first. The steady
// clock isn't moved by changes to the system time.
std::chrono::steady_clock::time_point timerStart = std::chrono::steady_clock::now();
}

void startTimer() { timerStart = std::chrono::steady_clock::now(); }

// Doesn't stop the timer: read it right after the step, before any drawing, and keep the result.
double elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - timerStart).count();
}

std::string seconds(double s) {
  char buf[32];
  const double ms = s * 1000.0;
  if (ms < 10.0) std::snprintf(buf, sizeof buf, "%.3f ms", ms);
  else if (ms < 1000.0) std::snprintf(buf, sizeof buf, "%.2f ms", ms);
  else std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

// ---- screens ----

void newPage(Context& c) {
  // Rows 0 and 1 are left alone.
  c.s.grid().fill(2, 0, c.s.maxRow(), c.s.maxCol(), ' ', c.s.colors().standard);
}

void sayLine(Context& c, int row, std::string_view text, int col) {
  if (col > c.s.maxCol()) return;
  // The width runs to the screen's edge, so a shorter text also clears what the row held before.
  c.s.grid().putPadded(row, col, text, c.s.maxCol() + 1 - col, c.s.colors().standard);
}

// Returns the number of rows used, for callers that place something below. On 80 columns, up to 76
// characters start at column 2, 77 to 80 start at column 0, and longer texts are split.
int keyLine(Context& c, int row, std::string_view text) {
  const int cols = c.s.maxCol() + 1;
  const int len = static_cast<int>(text.size());
  if (len <= cols - 4) {
    sayLine(c, row, text, 2);
    return 1;
  }
  if (len <= cols) {
    sayLine(c, row, text, 0);
    return 1;
  }
  // Split at the last gap of blanks that leaves a piece within the row.
  int used = 0;
  while (!text.empty()) {
    std::size_t cut = text.size();
    if (static_cast<int>(text.size()) > cols - 2) {
      // A double blank separates whole key hints, so it is tried first, then a single blank, then
      // a hard cut at the width. A cut at 0 is refused because it would print an empty row.
      cut = text.rfind("  ", static_cast<std::size_t>(cols - 2));
      if (cut == std::string_view::npos || cut == 0) cut = text.rfind(' ', static_cast<std::size_t>(cols - 2));
      if (cut == std::string_view::npos || cut == 0) cut = static_cast<std::size_t>(cols - 2);
    }
    sayLine(c, row + used++, text.substr(0, cut), 2);
    text.remove_prefix(cut);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return used;
}

// Always exactly n characters: a longer text is cut, where padLeft returns it whole and lets the
// column grow.
std::string padRight(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, n));
  out.resize(n, ' ');
  return out;
}

std::string padLeft(std::string_view s, std::size_t n) {
  if (s.size() >= n) return std::string(s);
  return std::string(n - s.size(), ' ') + std::string(s);
}

std::string num(std::int64_t v) { return std::to_string(v); }

}  // namespace orb::demo

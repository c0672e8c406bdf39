// ORBDEMO: the shell (start-up checks, title, menu) and the demonstrations
// it runs, written as the host program's procedures over the screen and the
// application API. Driver functions are called by name through the host's
// symbol table, so a function that a later build registers is used without
// a change here; one that is missing shows an alert and the demonstration
// returns to the menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/value.h"
#include "host/screen/screen.h"

namespace orb::demo {

// What every demonstration gets: the screen and the no-alert flag.
struct Context {
  screen::Screen& s;
  bool noAlert = false;
};

// The program: argv[1] "NOALERT" (any case) sets the no-alert flag.
int runProgram(int argc, char** argv);

// The menu entries, in menu order (entry i runs demonstration i + 1).
const std::vector<std::string>& menuEntries();

// Runs demonstration n (1..16); returns when it is done or gave up.
void runDemonstration(Context& c, int n);

// ---- helpers shared by the demonstrations (demo_support.cpp) ----

// The message function: the alert box with "Ok", skipped in no-alert mode.
void msg(Context& c, std::string_view text);
// An alert that is always shown (errors, questions): returns the button.
int ask(Context& c, std::string_view text, const std::vector<std::string>& buttons);

// Whether a host function is registered; when not, shows
// "NAME is not available in this build" and answers false.
bool available(Context& c, std::string_view name);
// Calls a host function by name; false (after the alert) when it is missing.
bool call(Context& c, std::string_view name, std::vector<Value> args, Value& out);
// Calls a host function known to be there; NIL when it is not.
Value hostCall(std::string_view name, std::vector<Value> args);
// Evaluates a host-language expression in the current area; NIL on failure.
Value eval(std::string_view text);

// A table a demonstration needs: false after `missingText` when absent.
bool need(Context& c, std::string_view file, std::string_view missingText);
// The TEST.DBF missing text (the one most demonstrations share).
extern const char* const kTestMissing;

// File helpers through the host's file layer.
bool fileExists(std::string_view name);
std::int64_t fileSize(std::string_view name);  // -1 when it does not open
bool eraseFile(std::string_view name);         // true when gone (also: never there)
bool copyFile(std::string_view from, std::string_view to);
bool writeTextFile(std::string_view name, const std::vector<std::string>& lines);
std::string readTextFile(std::string_view name);

// Progress of an index build, shown through the build's EVAL/EVERY block.
enum class Progress { kNone, kDots, kCounter };
struct IndexJob {
  std::string bag;        // index file ("" = structural)
  std::string tag;        // tag (DBFNTX: the file's order)
  std::string key;        // key expression
  std::string forText;    // FOR condition
  Progress progress = Progress::kDots;
  int every = 10;
  int row = 0, col = 0;   // where the dots go
  bool useCurrent = false;  // a sub-index over the controlling order's keys
  bool custom = false;      // an empty tag whose keys are added on request
  bool fromFile = false;    // key and FOR read from a file: compiled as stored expressions
};
// A job with dots at (row, col), every 10 records.
IndexJob indexJob(std::string bag, std::string tag, std::string key, int row = 0, int col = 0);
// INDEX ON ... with progress; returns the status of the create.
std::uint16_t indexOn(Context& c, const IndexJob& job);

// ---- screens ----

// A new page: every row below the title blank, so nothing of an earlier
// screen stays beside the next one.
void newPage(Context& c);
// `text` at (row, col) and the rest of the row blank.
void sayLine(Context& c, int row, std::string_view text, int col = 2);
// A key line ("<Esc> - Exit" and the like) or any long text at `row`: from
// column 2 when it fits, else from the left edge, else split at its gaps
// (or blanks) over the rows below. Returns the rows it took.
int keyLine(Context& c, int row, std::string_view text);

// Seconds since the last call of startTimer().
void startTimer();
double elapsed();
// A time with the digits a comparison needs: "0.412 ms", "12.35 ms",
// "1.234 s".
std::string seconds(double s);

// Text helpers.
std::string padRight(std::string_view s, std::size_t n);
std::string padLeft(std::string_view s, std::size_t n);
std::string num(std::int64_t v);

}  // namespace orb::demo

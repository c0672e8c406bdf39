// The records a command walks: TABLE (its first positional argument) in
// natural order or in the order of --order TAG within --scope LOW[:HIGH],
// those that pass --for EXPR; text through the table's code page. The FOR
// condition goes through the optimizer: --explain prints on stderr how it
// is optimized, --no-optimize evaluates it on every record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/rdd/area_types.h"

#include "tools/args.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/text_io.h"

namespace orb::tool {

// --for, --order, --scope, --explain and --no-optimize, with the code-page
// option.
std::vector<Option> selectionOptions();

class Selection {
 public:
  // Opens the table shared and read-only, takes its code page, focuses the
  // order, sets the scope and compiles the FOR condition: 0, or the exit
  // code after printing the failure (the table closed again).
  int open(const Command& command, const Args& args);
  const TextIo& text() const { return text_; }
  // The positional arguments after TABLE (expressions) in the table's
  // bytes: 0, or kExitRuntime after printing the problem (the table closed).
  int expressions(const Args& args, std::vector<std::string>& out) const;
  // The FOR condition on the current record: false when it fails or is not
  // logical, with the message in problem().
  bool test(bool& take) { return for_.test(take); }
  const std::string& problem() const { return for_.problem(); }
  // The --for text as given ("" without one).
  const std::string& forText() const { return for_.source(); }

  // Calls visit() on each record of the selection, in order, through the
  // optimizer's command filter unless --no-optimize; a visit that answers
  // non-zero stops the walk. 0, the visit's answer, or kExitRuntime after
  // printing why the FOR condition failed on a record
  // (tools/selection_walk.cpp).
  int each(const std::function<int()>& visit);
  // The walk under each() and dump: in natural order without a bitmap the
  // table is read in large pieces, each record the area's current one while
  // it is visited, and a FOR condition that compares a number field with a
  // literal first rejects records from their bytes; otherwise record by
  // record. visit() answers false to stop. Where a bulk read stops short (a
  // file shorter than its count), the walk goes on record by record.
  void walk(int level, const std::function<bool()>& visit);
  // The optimizer's part of a walk: puts the FOR condition's bitmap in
  // place in the area (unless --no-optimize) and answers 2 when the bitmap
  // alone decides, 1 when it narrows the records (the condition is still
  // tested on each), 0 when it is not optimized (the area unchanged).
  // endOptimized() takes it away again, before the table is closed.
  int beginOptimized();
  void endOptimized();
  // The FOR condition as a host record command's scope (every record in
  // order), with the optimizer switched off for --no-optimize.
  ScopeInfo forScope() const;
  // How the FOR condition is optimized, on stderr, when --explain asks.
  void printExplanation() const;

 private:
  TextIo text_;
  Condition for_;
  std::string forBytes_;  // the FOR condition in the table's bytes
  bool explain_ = false, noOptimize_ = false;
  int level_ = 0;  // of the bitmap in place
};

}  // namespace orb::tool

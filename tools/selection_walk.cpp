// How orbtool's record commands walk a selection with a FOR condition: the
// optimizer's command filter puts the condition's bitmap in place (the walk
// then visits only its records) unless --no-optimize asks for the plain
// scan; --explain shows the level, the tag of each term, the remainder and
// the bitmap's size.
#include <cstdio>

#include "driver/table_access.h"
#include "driver/trigger_dispatch.h"
#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/expr/record_test.h"
#include "optimizer/area_filter.h"
#include "optimizer/command_layer.h"
#include "tools/selection.h"

namespace orb::tool {

namespace {

const char* levelName(std::uint16_t level) {
  switch (level) {
    case optimizer::kLevelFull: return "full";
    case optimizer::kLevelPartial: return "partial";
    default: return "none";
  }
}

// Why a condition is not (wholly) optimized, in words.
const char* reasonOf(optimizer::Code code) {
  // An unlisted code gives an empty text, which printExplanation uses to leave out the colon and
  // print just the code number.
  switch (code) {
    case optimizer::kNoArea: return "no table is open";
    case optimizer::kForeignArea: return "the table's driver has no optimizer";
    case optimizer::kNoOrder: return "the table has no index tags";
    case optimizer::kNotOptimizable: return "no term of the condition compares a tag's key with a constant";
    case optimizer::kMixedOr: return "an .OR. joins a term a tag answers with one no tag answers";
    case optimizer::kOpenQuote: return "a quote is not closed";
    case optimizer::kUnbalanced: return "the parentheses do not balance";
    case optimizer::kBadWordOperator: return "a '.' is not followed by AND., OR. or NOT.";
    case optimizer::kTypeMismatch: return "a term's type differs from its tag's key type";
    case optimizer::kTooLong: return "a term is longer than 256 characters";
    case optimizer::kOptimizeOff: return "optimization is switched off";
    case optimizer::kNoMemory: case optimizer::kBlockFailed: return "there is no memory for the bitmap";
    case optimizer::kScanFailed: case optimizer::kSeekFailed: return "a tag could not be read";
    case optimizer::kNoCompile: return "a term does not compile";
    case optimizer::kNoEvaluate: return "a term does not evaluate";
    default: return "";
  }
}

}  // namespace

// The switch goes into the optimizer's shared state even when there is no condition, so a value
// left by an earlier command does not carry over. An empty condition yields a default ScopeInfo.
ScopeInfo Selection::forScope() const {
  optimizer::state().settings.optimize = noOptimize_ ? 0 : 1;
  ScopeInfo s;
  if (forBytes_.empty()) return s;
  s.forBlock = for_.block();
  s.forText = forBytes_;
  return s;
}

int Selection::beginOptimized() {
  optimizer::state().settings.optimize = noOptimize_ ? 0 : 1;
  // Level 0 means no filter was asked for or none could be set. endOptimized relies on this, as it
  // restores the command filter only for a level above 0.
  level_ = forBytes_.empty() || noOptimize_
               ? 0
               : optimizer::setCommandFilter(db::currentWorkArea(), forBytes_, false, false);
  return level_;
}

void Selection::endOptimized() {
  if (level_ > 0) optimizer::restoreCommandFilter(db::currentWorkArea());
  // Clearing the level makes a second call harmless, since the restore then no longer runs.
  level_ = 0;
}

// Calls visit on records until it returns false. A table must be open, because the work area is
// used unchecked. An active order or a filter needs the db navigation, which follows both;
// otherwise the driver's sequential scan is used.
void Selection::walk(int level, const std::function<bool()>& visit) {
  WorkArea* area = db::currentWorkArea();
  if (area->currentOrder != 0 || level != 0) {
    for (db::goTop(); !db::eof() && visit(); db::skip()) {
    }
    return;
  }
  expr::RecordTest quick;
  Value bound;
  // The quick test looks at the record buffer directly, so it is used only when no trigger
  // dispatch can come into play. Without it, visit sees every record and applies the condition
  // itself.
  const bool readAsStored = !area->triggersActive || !driver::triggerDispatcherInstalled();
  if (!forBytes_.empty() && readAsStored && expr::compile(forBytes_, area, bound) == 0)
    quick = expr::recogniseRecordTest(area, forBytes_, bound);
  std::uint32_t visited = 0;
  bool stopped = false;
  const driver::ScanResult scan = driver::scanRecords(area, true, [&](std::uint32_t r, const std::uint8_t*) {
    // Noted before the quick test, so that a record the test drops also counts as done if the scan
    // has to be continued below.
    visited = r;
    // Returning true here moves the scan on without calling visit.
    if (quick.usable && !quick.holds(area->recordBuffer.data())) return true;
    stopped = !visit();
    return !stopped;
  });
  // A scan that ended early, without visit asking for it, is finished by plain navigation. If it
  // handed out records 1 to 7, the walk resumes at 8; if it handed out none, visited is still 0
  // and it starts at 1. This relies on the scan going in ascending record order.
  if (scan != driver::ScanResult::kDone && !stopped)
    for (db::goTo(visited + 1); !db::eof() && visit(); db::skip()) {
    }
}

int Selection::each(const std::function<int()>& visit) {
  const int level = beginOptimized();
  int rc = 0;
  walk(level, [&] {
    // The bitmap alone decides at level 2; below it the condition is tested
    // on each record the walk reaches, so that one failing on a record
    // stops the walk as in the plain scan.
    bool take = true;
    // test returns false when the condition cannot be evaluated, and take carries its answer
    // otherwise. A record that is not taken leaves rc at 0, so the walk goes on; a nonzero rc from
    // either branch ends it.
    if (level != 2 && !for_.test(take)) rc = failure(for_.problem());
    else if (take) rc = visit();
    return rc == 0;
  });
  // Reached after a failed visit too, because failures travel through rc, so the filter does not
  // outlive the walk.
  endOptimized();
  return rc;
}

void Selection::printExplanation() const {
  if (!explain_) return;
  if (forBytes_.empty()) {
    std::fprintf(stderr, "optimization: no condition\n");
    return;
  }
  if (noOptimize_) {
    std::fprintf(stderr, "optimization: off (plain scan)\n");
    return;
  }
  const optimizer::Explanation e = optimizer::explain(db::currentWorkArea(), forBytes_);
  std::fprintf(stderr, "optimization: %s", levelName(e.level));
  if (e.code != optimizer::kOk) {
    const char* why = reasonOf(e.code);
    // With a known reason the line reads like "none: the table has no index tags (code N)";
    // without one it is "none (code N)".
    std::fprintf(stderr, "%s%s (code %u)", *why ? ": " : "", why, static_cast<unsigned>(e.code));
  }
  std::fprintf(stderr, "\n");
  for (const optimizer::ExplainedTerm& t : e.terms) {
    // The condition is held in the table's bytes, so its terms are converted to UTF-8 before
    // printing.
    const std::string term = text_.out(t.text);
    if (t.tag.empty()) std::fprintf(stderr, "  term %s: no tag\n", term.c_str());
    else
      std::fprintf(stderr, "  term %s: tag %s%s%s\n", term.c_str(), t.tag.c_str(), t.exact ? "" : " (superset)",
                   t.tested ? ", tested on the other side's records (fewer keys there)" : "");
  }
  std::fprintf(stderr, "  remainder: %s\n", e.rest.empty() ? "none" : text_.out(e.rest).c_str());
  std::fprintf(stderr, "  bitmap: %u records, %zu bytes\n", e.bitmapRecords, e.bitmapBytes);
}

}  // namespace orb::tool

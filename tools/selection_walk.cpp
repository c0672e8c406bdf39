// How orbtool's record commands walk a selection with a FOR condition: the
// optimizer's command filter puts the condition's bitmap in place (the walk
// then visits only its records) unless --no-optimize asks for the plain
// scan; --explain shows the level, the tag of each term, the remainder and
// the bitmap's size.
#include <cstdio>

#include "host/api/api.h"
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

}  // namespace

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
  level_ = forBytes_.empty() || noOptimize_
               ? 0
               : optimizer::setCommandFilter(db::currentWorkArea(), forBytes_, false, false);
  return level_;
}

void Selection::endOptimized() {
  if (level_ > 0) optimizer::restoreCommandFilter(db::currentWorkArea());
  level_ = 0;
}

int Selection::each(const std::function<int()>& visit) {
  const int level = beginOptimized();
  int rc = 0;
  for (db::goTop(); rc == 0 && !db::eof(); db::skip()) {
    // The bitmap alone decides at level 2; below it the condition is tested
    // on each record the walk reaches, so that one failing on a record
    // stops the walk as in the plain scan.
    bool take = true;
    if (level != 2 && !for_.test(take)) rc = failure(for_.problem());
    else if (take) rc = visit();
  }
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
  if (e.code != optimizer::kOk) std::fprintf(stderr, " (code %u)", static_cast<unsigned>(e.code));
  std::fprintf(stderr, "\n");
  for (const optimizer::ExplainedTerm& t : e.terms) {
    const std::string term = text_.out(t.text);
    if (t.tag.empty()) std::fprintf(stderr, "  term %s: no tag\n", term.c_str());
    else std::fprintf(stderr, "  term %s: tag %s%s\n", term.c_str(), t.tag.c_str(), t.exact ? "" : " (superset)");
  }
  std::fprintf(stderr, "  remainder: %s\n", e.rest.empty() ? "none" : text_.out(e.rest).c_str());
  std::fprintf(stderr, "  bitmap: %u records, %zu bytes\n", e.bitmapRecords, e.bitmapBytes);
}

}  // namespace orb::tool

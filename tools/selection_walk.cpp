// How orbtool's record commands walk a selection with a FOR condition: the
// optimizer's command filter puts the condition's bitmap in place (the walk
// then visits only its records) unless --no-optimize asks for the plain
// scan; --explain shows the level, the tag of each term, the remainder and
// the bitmap's size.
#include <cstdio>

#include "host/api.h"
#include "optimizer/area_filter.h"
#include "optimizer/command_layer.h"
#include "tools/drivers.h"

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
  ScopeInfo s;
  s.forBlock = forBlock;
  s.forText = forText;
  return s;
}

void Selection::applyOptimizeSetting() const { optimizer::state().settings.optimize = noOptimize ? 0 : 1; }

ErrCode Selection::each(const std::function<void()>& visit) const {
  applyOptimizeSetting();
  WorkArea* a = db::currentWorkArea();
  const bool optimized =
      !forText.empty() && !noOptimize && optimizer::setCommandFilter(a, forText, false, false) > 0;
  ErrCode rc = 0;
  for (rc = db::goTop(); rc == 0 && !db::eof(); rc = db::skip())
    if (optimized || passes()) visit();
  if (optimized) optimizer::restoreCommandFilter(a);
  return rc;
}

void Selection::printExplanation() const {
  if (!explain) return;
  if (forText.empty()) {
    std::fprintf(stderr, "optimization: no condition\n");
    return;
  }
  if (noOptimize) {
    std::fprintf(stderr, "optimization: off (plain scan)\n");
    return;
  }
  const optimizer::Explanation e = optimizer::explain(db::currentWorkArea(), forText);
  std::fprintf(stderr, "optimization: %s", levelName(e.level));
  if (e.code != optimizer::kOk) std::fprintf(stderr, " (code %u)", static_cast<unsigned>(e.code));
  std::fprintf(stderr, "\n");
  for (const optimizer::ExplainedTerm& t : e.terms) {
    if (t.tag.empty()) std::fprintf(stderr, "  term %s: no tag\n", t.text.c_str());
    else std::fprintf(stderr, "  term %s: tag %s%s\n", t.text.c_str(), t.tag.c_str(), t.exact ? "" : " (superset)");
  }
  std::fprintf(stderr, "  remainder: %s\n", e.rest.empty() ? "none" : e.rest.c_str());
  std::fprintf(stderr, "  bitmap: %u records, %zu bytes\n", e.bitmapRecords, e.bitmapBytes);
}

}  // namespace orb::tool

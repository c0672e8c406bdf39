// The optimizer's command layer for programs: a COUNT that answers from the
// bitmap when the indexes decide every record, and a description of how a
// condition is optimized (for orbtool --explain).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/status.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "optimizer/codes.h"

namespace orb::optimizer {

// COUNT FOR forText in the area (".T." counts every record the area shows),
// optimized where it can be; the controlling order is kept.
ErrCode countFor(WorkArea* a, std::string_view forText, std::uint32_t& count);
// The same with the condition's block: the text ("" = none) is what the
// optimizer analyses; the block (compiled from the text when NIL) is what
// a plain count evaluates. A text that does not compile, or a condition
// that gives no logical value, raises the host's error and fails.
ErrCode countFor(WorkArea* a, std::string_view forText, const Value& forBlock, std::uint32_t& count);

struct ExplainedTerm {
  std::string text;
  std::string tag;     // the tag that answers it, "" = none (evaluated per record)
  bool exact = false;  // the tag's keys decide the term alone
  bool tested = false;  // tested on the records of the other side of its .AND. (far fewer keys there)
};

struct Explanation {
  Code code = kOk;                 // lastError after the analysis and build
  std::uint16_t level = kLevelNone;
  std::vector<ExplainedTerm> terms;
  std::string rest;                // what stays to be evaluated on the bitmap's records
  std::uint32_t bitmapRecords = 0;
  std::size_t bitmapBytes = 0;
};
Explanation explain(WorkArea* a, std::string_view forText);

}  // namespace orb::optimizer

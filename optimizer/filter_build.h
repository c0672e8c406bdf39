// Building the record bitmap of a condition from range scans of the open
// orders, with the remainder (the part of the condition the indexes cannot
// decide) compiled for the records the bitmap admits.
//
// Range scans never read the table: bits come from the record numbers kept
// with the keys. An .OR. of two fresh terms scans both into one bitmap; a
// lower and an upper bound on one operand are merged into one scan; an
// empty side of an .AND. ends the work of the other side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/value.h"
#include "optimizer/filter_analysis.h"
#include "optimizer/record_bitmap.h"

namespace orb::optimizer {

// Term states during a build.
enum TermState : std::uint16_t {
  kStateFresh = 1,     // not yet evaluated
  kStateEmpty = 2,     // evaluated, no record
  kStateExact = 3,     // evaluated, the bitmap is exact
  kStateSuperset = 4,  // the bitmap is a superset; the remainder decides
  kStateNone = 5,      // not optimizable: only the remainder decides
};

struct OptimizeRequest {
  std::string text;                    // in: the condition
  bool limitToOrder = false;           // in: only the records the controlling order shows
  OwnedBitmap bitmap;                  // out: the records, empty when none was built
  Value restBlock;                     // out: compiled remainder, NIL when the bitmap is exact
  std::string restText;                // out: its text
  std::uint16_t level = kLevelNone;    // out
  std::uint16_t resultState = kStateEmpty;
  bool checkDeleted = true;            // out: the deletion mark must still be tested
  std::vector<std::string> testedTerms;  // out: terms of an .AND. tested on the records of the
                                         // other side's bitmap instead of scanned (far more keys)
};

// 0 or -1 (lastError holds the code). With analyseOnly only the level is
// determined; otherwise the bitmap and remainder are built when the level
// is full or partial. A condition that is not optimizable is no failure:
// level none, no bitmap, lastError 2009 unless an earlier code stands.
[[nodiscard]] int build(const AnalysisContext& ctx, OptimizeRequest& request, bool analyseOnly);

// Adds the records of one term to `into` by scanning its order: 0, or -1
// with lastError set.
[[nodiscard]] int scanTerm(const AnalysisContext& ctx, const FilterTerm& term, RecordBitmap& into);
// The keys a scan of the term would visit, from the order's own counts
// without walking them; -1 when the order cannot tell or the term's scan is
// not one range (<>, $, every key).
std::int64_t termKeyCount(const AnalysisContext& ctx, const FilterTerm& term);

// Key arithmetic: the next key after every key that begins with `key`
// (its last byte incremented with carry); nullopt when no such key exists
// (the empty key, or one of 0xFF bytes only), i.e. past every key.
std::optional<std::string> incrementKey(const std::string& key);
// Orders a key against a sought key as the scans do: over the shorter
// length; a sought key that is longer than an equal key orders after it.
int compareKey(std::string_view key, std::string_view sought);

}  // namespace orb::optimizer

// The analysis steps after parsing: the deletion term, the controlling-order
// term, the level and the validation of the terms.
#include "optimizer/filter_analysis.h"

#include "optimizer/codes.h"

namespace orb::optimizer {

namespace {

// The condition is nothing but .T. (and no term was added to it).
bool isWholeTrue(const FilterAnalysis& a) { return a.tokens.size() == 1 && a.terms[a.tokens[0]].text == ".T."; }

void dropOnlyTerm(FilterAnalysis& a) {
  a.terms.clear();
  a.tokens.clear();
}

void appendTerm(FilterAnalysis& a, FilterTerm term, bool negate) {
  const bool only = a.tokens.empty();
  a.tokens.push_back(static_cast<std::uint8_t>(a.terms.size()));
  a.terms.push_back(std::move(term));
  if (negate) a.tokens.push_back(kTokenNot);
  if (!only) a.tokens.push_back(kTokenAnd);
}

}  // namespace

// The deletion term is always added when an order on DELETED() exists, even
// when the condition tests DELETED() itself: a condition that selects
// deleted records must still not show them while SET DELETED is on.
void addDeletionTerm(const AnalysisContext& ctx, FilterAnalysis& a) {
  if (!ctx.setDeleted || !state().settings.handleDeleted) return;
  FilterTerm term;
  if (!matchOrder(ctx, "DELETED()", term) || term.keyType != kKeyLogical) return;
  if (isWholeTrue(a)) dropOnlyTerm(a);
  term.text = term.left = "DELETED()";
  term.right = ".T.";
  term.hasOperator = true;
  term.op = kCmpEqual;
  term.lowKey = "T";
  appendTerm(a, std::move(term), true);
  a.deletedHandled = true;
}

// The limit is added whenever the controlling order does not hold every
// record once: also when a term already uses that order, since a negated
// term or != reaches records outside it.
Code addControllingOrderTerm(const AnalysisContext& ctx, FilterAnalysis& a) {
  if (!ctx.scan->hasControllingOrder(ctx.area) || !ctx.controllingOrder) return kOk;
  if (ctx.setDeleted && !a.deletedHandled) return kOk;
  OrderInfo info;
  if (ctx.scan->orderInfo(ctx.area, 0, 0, info) != 0) return kScanFailed;
  if (info.forText.empty() && !info.unique && !info.optionFlags && !info.scoped) return kOk;
  if (a.terms.size() >= kMaxTerms || a.tokens.size() + 2 > kMaxTokens) return kNotOptimizable;
  if (isWholeTrue(a)) dropOnlyTerm(a);
  FilterTerm term;
  term.text = term.left = ".T.";
  term.op = kCmpEveryKey;
  term.order = ctx.controllingOrder;
  term.tag = 1;
  term.keyType = info.keyType;
  term.optionFlags = info.optionFlags;
  appendTerm(a, std::move(term), false);
  return kOk;
}

std::uint16_t computeLevel(const AnalysisContext& ctx, const FilterAnalysis& a, bool limitToOrder) {
  constexpr std::uint8_t kFull = 3, kPart = 4, kNone = 5;
  std::vector<std::uint8_t> stack;
  for (const std::uint8_t t : a.tokens) {
    if (t < kTokenClose) {
      const FilterTerm& term = a.terms[t];
      stack.push_back(!term.order ? kNone : term.exact ? kFull : kPart);
      continue;
    }
    if (t == kTokenNot) {
      if (stack.back() == kPart) stack.back() = kNone;
      continue;
    }
    const std::uint8_t b = stack.back();
    stack.pop_back();
    const std::uint8_t x = stack.back();
    if (t == kTokenOr) {
      if ((x == kFull) != (b == kFull)) setLastError(kMixedOr);
      stack.back() = x == kFull && b == kFull ? kFull : kNone;
    } else {
      stack.back() = x == kFull && b == kFull ? kFull : (x != kNone || b != kNone) ? kPart : kNone;
    }
  }
  std::uint16_t level = stack.empty() ? kLevelNone : stack.back() == kFull ? kLevelFull
                                                  : stack.back() == kPart ? kLevelPartial : kLevelNone;
  if (limitToOrder && level == kLevelFull && ctx.setDeleted && !a.deletedHandled) level = kLevelPartial;
  return level;
}

Code validateTerms(const AnalysisContext& ctx, const FilterAnalysis& a) {
  for (const std::uint8_t t : a.tokens) {
    if (t >= kTokenClose) continue;
    const FilterTerm& term = a.terms[t];
    if (term.text.size() > kMaxTermText) return kTooLong;
    if (term.namesOrder) continue;
    Value v;
    if (evaluateText(ctx, term.text, v) != kOk || !v.isLogical()) return kTypeMismatch;
  }
  return kOk;
}

}  // namespace orb::optimizer

// The build: the postfix string of an analysis evaluated on a stack of
// entries, each a sub-expression with its state, its bitmap and its own
// remainder (postfix tokens of what its bitmap does not decide).
//
// Keeping the remainder per entry, rather than in one string for the whole
// build, lets an empty .AND. side drop exactly its own remainder, and lets an
// .OR. or .NOT. over a side that is not exact move that whole sub-expression
// into the remainder (the bitmap of a negated or joined superset is no
// superset of anything).
#include "optimizer/filter_build.h"

#include <cstring>

namespace orb::optimizer {

namespace {

using Tokens = std::vector<std::uint8_t>;

Tokens join(const Tokens& a, const Tokens& b, std::uint8_t op) {
  Tokens t = a;
  t.insert(t.end(), b.begin(), b.end());
  t.push_back(op);
  return t;
}

struct Entry {
  std::uint8_t term = 0;         // the term a fresh entry stands for
  std::uint16_t state = kStateFresh;
  OwnedBitmap bitmap;
  Tokens expr;                   // the whole sub-expression
  Tokens rest;                   // the part the bitmap does not decide
};

class Builder {
 public:
  Builder(const AnalysisContext& ctx, FilterAnalysis& a) : ctx_(ctx), a_(a) {}

  bool run(Entry& result) {
    std::vector<Entry> stack;
    for (const std::uint8_t t : a_.tokens) {
      if (t < kTokenClose) {
        if (stack.size() >= kMaxStack) {
          setLastError(kNoMemory);
          return false;
        }
        Entry e;
        e.term = t;
        e.expr = {t};
        stack.push_back(std::move(e));
        continue;
      }
      if (t == kTokenNot) {
        if (!notOp(stack.back())) return false;
        continue;
      }
      Entry b = std::move(stack.back());
      stack.pop_back();
      Entry& a = stack.back();
      Tokens expr = join(a.expr, b.expr, t);
      if (!(t == kTokenAnd ? andOp(a, b) : orOp(a, b))) return false;
      a.expr = std::move(expr);
    }
    result = std::move(stack.back());
    return result.state != kStateFresh || resolve(result);
  }

 private:
  const FilterTerm& term(const Entry& e) const { return a_.terms[e.term]; }
  bool fresh(const Entry& e) const { return e.state == kStateFresh; }
  bool freshWithOrder(const Entry& e) const { return fresh(e) && term(e).order != 0; }

  bool newBitmap(Entry& e) {
    e.bitmap.reset(bitmaps().create(ctx_.recordCount));
    return static_cast<bool>(e.bitmap);
  }

  // Scans the entry's term into its bitmap (created when missing).
  bool evaluate(Entry& e) {
    if (!e.bitmap && !newBitmap(e)) return false;
    if (scanTerm(ctx_, term(e), *e.bitmap) != 0) return false;
    settleAfterScan(e);
    return true;
  }

  void settleAfterScan(Entry& e) {
    if (!e.bitmap->count()) {
      makeEmpty(e);
    } else if (!term(e).exact) {
      e.state = kStateSuperset;
      e.rest = {e.term};
    } else {
      e.state = kStateExact;
    }
  }

  void makeEmpty(Entry& e) {
    if (e.bitmap) e.bitmap->clearAll();
    e.state = kStateEmpty;
    e.rest.clear();
  }

  // A fresh entry: evaluated when it has an order, else not optimizable.
  bool resolve(Entry& e) {
    if (!fresh(e)) return true;
    if (term(e).order) return evaluate(e);
    e.state = kStateNone;
    e.rest = e.expr;
    return true;
  }

  static bool decided(const Entry& e) { return e.state == kStateEmpty || e.state == kStateExact; }

  // A lower and an upper bound on one operand of one order: one scan.
  bool tryMerge(Entry& a, Entry& b, bool& merged) {
    merged = false;
    if (!freshWithOrder(a) || !freshWithOrder(b)) return true;
    const FilterTerm &ta = term(a), &tb = term(b);
    if (ta.left != tb.left || ta.order != tb.order || !ta.exact || !tb.exact || ta.highKey || tb.highKey) return true;
    auto lower = [](const FilterTerm& t) { return t.op == kCmpGreater || t.op == kCmpGreaterEq; };
    auto upper = [](const FilterTerm& t) { return t.op == kCmpLess || t.op == kCmpLessEq; };
    Entry* low;
    const FilterTerm* up;
    if (lower(ta) && upper(tb)) {
      low = &a, up = &tb;
    } else if (lower(tb) && upper(ta)) {
      low = &b, up = &ta;
    } else {
      return true;
    }
    merged = true;
    FilterTerm& lt = a_.terms[low->term];
    const std::size_t n = std::min(lt.lowKey.size(), up->lowKey.size());
    if (std::memcmp(lt.lowKey.data(), up->lowKey.data(), n) > 0) {
      if (!newBitmap(*low)) return false;
      makeEmpty(*low);
    } else {
      lt.highKey = up->op == kCmpLessEq ? incrementKey(up->lowKey) : std::optional<std::string>(up->lowKey);
      if (!lt.highKey) lt.highKey.reset();
      if (!evaluate(*low)) return false;
    }
    if (low != &a) a = std::move(b);
    return true;
  }

  bool andWithBitmap(Entry& a, Entry& b) {
    if (a.bitmap->andWith(*b.bitmap) == kJoinEmpty) makeEmpty(a);
    b.bitmap.reset();
    return true;
  }

  // Two terms an order answers, one with far more keys than the other: the
  // smaller is scanned and the larger is tested on the records of its
  // bitmap (it joins the remainder), instead of walking all its keys. The
  // counts come from the trees without walking them.
  bool tryTestLarger(Entry& a, Entry& b, bool& chosen) {
    chosen = false;
    if (!freshWithOrder(a) || !freshWithOrder(b) || !term(a).exact || !term(b).exact) return true;
    const std::int64_t na = termKeyCount(ctx_, term(a)), nb = termKeyCount(ctx_, term(b));
    if (na < 0 || nb < 0) return true;
    const bool aSmall = na <= nb;
    const std::int64_t small = aSmall ? na : nb, large = aSmall ? nb : na;
    if (large < kTestAtKeys || large < small * kTestRatio) return true;
    chosen = true;
    Entry& scanned = aSmall ? a : b;
    const Entry& tested = aSmall ? b : a;
    if (!evaluate(scanned)) return false;
    if (scanned.state != kStateEmpty) {
      scanned.state = kStateSuperset;
      scanned.rest = {tested.term};
      tested_.push_back(term(tested).text);
    }
    if (!aSmall) a = std::move(b);
    return true;
  }

  bool andOp(Entry& a, Entry& b) {
    bool merged = false;
    if (!tryMerge(a, b, merged)) return false;
    if (merged) return true;
    bool chosen = false;
    if (!tryTestLarger(a, b, chosen)) return false;
    if (chosen) return true;
    // An empty side ends the other's work: it is not even scanned.
    if (!resolve(a)) return false;
    if (a.state == kStateEmpty) return true;
    if (!resolve(b)) return false;
    if (b.state == kStateEmpty) {
      a = std::move(b);
      return true;
    }
    const std::uint16_t sa = a.state, sb = b.state;
    if (sa == kStateExact && sb == kStateExact) return andWithBitmap(a, b);
    if (sa != kStateNone && sb != kStateNone) {  // exact or superset on both sides
      Tokens rest = join(a.rest, b.rest, kTokenAnd);
      if (a.rest.empty() || b.rest.empty()) rest = a.rest.empty() ? b.rest : a.rest;
      andWithBitmap(a, b);
      if (a.state != kStateEmpty) {
        a.state = kStateSuperset;
        a.rest = std::move(rest);
      }
      return true;
    }
    if (sa == kStateNone && sb == kStateNone) {
      a.rest = join(a.rest, b.rest, kTokenAnd);
      return true;
    }
    // One side decides nothing: its remainder joins the other's.
    Entry& kept = sa == kStateNone ? b : a;
    const Entry& other = sa == kStateNone ? a : b;
    kept.rest = kept.rest.empty() ? other.rest
                                  : (sa == kStateNone ? join(other.rest, kept.rest, kTokenAnd)
                                                      : join(kept.rest, other.rest, kTokenAnd));
    kept.state = kStateSuperset;
    if (&kept != &a) a = std::move(b);
    return true;
  }

  bool orOp(Entry& a, Entry& b) {
    if (freshWithOrder(a) && term(a).exact && freshWithOrder(b) && term(b).exact) {
      if (!evaluate(a)) return false;
      if (scanTerm(ctx_, term(b), *a.bitmap) != 0) return false;  // both scans into one bitmap
      a.state = a.bitmap->count() ? kStateExact : kStateEmpty;
      return true;
    }
    // A fresh exact side is scanned straight into the other side's bitmap.
    for (Entry* fresh : {&a, &b}) {
      Entry& other = fresh == &a ? b : a;
      if (!freshWithOrder(*fresh) || !term(*fresh).exact || !decided(other) || !other.bitmap) continue;
      fresh->bitmap = std::move(other.bitmap);
      if (scanTerm(ctx_, term(*fresh), *fresh->bitmap) != 0) return false;
      fresh->state = fresh->bitmap->count() ? kStateExact : kStateEmpty;
      if (fresh != &a) a = std::move(b);
      return true;
    }
    if (!resolve(a) || !resolve(b)) return false;
    if (!decided(a) || !decided(b)) {
      // A side that is not exact: the whole .OR. is left to the remainder.
      a.bitmap.reset();
      a.state = kStateNone;
      a.rest = join(a.expr, b.expr, kTokenOr);
      return true;
    }
    if (a.state == kStateEmpty) {
      a = std::move(b);
    } else if (b.state == kStateExact) {
      if (a.bitmap->orWith(*b.bitmap) == kJoinFailed) return false;
      a.state = kStateExact;
    }
    return true;
  }

  bool notOp(Entry& a) {
    if (!resolve(a)) return false;
    if (!decided(a)) {
      a.bitmap.reset();
      a.rest = a.expr;
      a.rest.push_back(kTokenNot);
      a.state = kStateNone;
      a.expr.push_back(kTokenNot);
      return true;
    }
    a.expr.push_back(kTokenNot);
    if (!a.bitmap && !newBitmap(a)) return false;
    const int r = a.bitmap->invert(ctx_.recordCount);
    if (r == kJoinFailed) return false;
    if (r == kJoinEmpty) makeEmpty(a);
    else a.state = kStateExact;
    return true;
  }

  // A side is tested on the other's records rather than scanned when it has
  // at least this many keys and this many times the other's.
  static constexpr std::int64_t kTestAtKeys = 1024, kTestRatio = 64;

 public:
  std::vector<std::string> tested_;  // the texts of the terms so chosen

 private:
  const AnalysisContext& ctx_;
  FilterAnalysis& a_;
};

// The remainder as text: .NOT. "!(x)", .OR. "(x.OR.y)", .AND. "x.AND.y".
bool remainderText(const FilterAnalysis& a, const Tokens& rest, std::string& out) {
  std::vector<std::string> stack;
  for (const std::uint8_t t : rest) {
    if (t < kTokenClose) {
      stack.push_back(a.terms[t].text);
    } else if (t == kTokenNot) {
      if (stack.empty()) return false;
      stack.back() = "!(" + stack.back() + ")";
    } else {
      if (stack.size() < 2) return false;
      std::string y = std::move(stack.back());
      stack.pop_back();
      stack.back() = t == kTokenOr ? "(" + stack.back() + ".OR." + y + ")" : stack.back() + ".AND." + y;
    }
  }
  if (stack.size() != 1) return false;
  out = std::move(stack.back());
  return true;
}

}  // namespace

int build(const AnalysisContext& ctx, OptimizeRequest& req, bool analyseOnly) {
  req.bitmap.reset();
  req.restBlock = Value();
  req.restText.clear();
  req.testedTerms.clear();
  req.resultState = kStateEmpty;
  req.checkDeleted = true;
  req.level = kLevelNone;

  FilterAnalysis a;
  if (const Code c = parseCondition(ctx, req.text, a)) {
    setLastError(c);
    return -1;
  }
  addDeletionTerm(ctx, a);
  if (req.limitToOrder) {
    if (const Code c = addControllingOrderTerm(ctx, a)) {
      setLastError(c);
      return -1;
    }
  }
  req.level = computeLevel(ctx, a, req.limitToOrder);
  if (analyseOnly || state().settings.verifyTerms) {
    if (const Code c = validateTerms(ctx, a)) {
      setLastError(c);
      req.level = kLevelNone;
      return 0;
    }
  }
  const bool optimizable = req.level == kLevelFull || req.level == kLevelPartial;
  if (analyseOnly) {
    if (!optimizable) setLastError(kNotOptimizable);
    return 0;
  }
  if (!optimizable) {
    state().lastCount = 0;
    if (lastError() == kOk) setLastError(kNotOptimizable);
    return 0;
  }

  Entry result;
  Builder builder(ctx, a);
  if (!builder.run(result)) return -1;
  req.testedTerms = std::move(builder.tested_);
  if (result.state == kStateSuperset || result.state == kStateNone) {
    std::string text;
    if (!remainderText(a, result.rest, text)) {
      setLastError(kNotOptimizable);
      return -1;
    }
    if (text.size() > kMaxTermText) {
      setLastError(kTooLong);
      return -1;
    }
    Value block, v;
    if (!ctx.scan->compile(ctx.area, text, block) || !ctx.scan->evaluate(ctx.area, block, v) || !v.isLogical()) {
      setLastError(kTypeMismatch);
      return -1;
    }
    req.restText = std::move(text);
    req.restBlock = std::move(block);
  }
  if (!result.bitmap) {
    result.bitmap.reset(bitmaps().create(ctx.recordCount));
    if (!result.bitmap) return -1;
    if (result.state == kStateNone && result.bitmap->invert(ctx.recordCount) == kJoinFailed) return -1;
  }
  req.resultState = result.state;
  req.checkDeleted = !a.deletedHandled && ctx.setDeleted;
  req.bitmap = std::move(result.bitmap);
  state().lastCount = req.bitmap->count();
  req.bitmap->exprText = a.text;
  req.bitmap->restText = req.restText;
  req.bitmap->restBlock = req.restBlock;
  req.bitmap->level = req.level;
  return 0;
}

}  // namespace orb::optimizer

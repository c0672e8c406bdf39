// Matching terms with the orders of the work area.
//
// An order answers an operand when its key expression (normalised, alias
// prefixes removed) is the operand, or begins with it and continues with
// "+" for a character key (LAST answers LAST+FIRST: the key starts with the
// field, so a prefix of the key is a prefix of the field), or with ")"
// (UPPER(LAST answers UPPER(LAST), the form the upper-case matcher builds).
// A numeric key such as AGE+1 does not answer AGE, and LAST-FIRST (which
// moves LAST's trailing blanks behind FIRST) does not answer LAST.
// Orders other than the controlling one are usable only when every record
// has exactly one key there: no FOR condition, not unique, no option flags.
#include <cctype>
#include <cmath>

#include "host/expr/expr.h"
#include "host/core/settings.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "optimizer/filter_analysis.h"

namespace orb::optimizer {

AnalysisContext contextFor(WorkArea* area, ScanInterface& scan) {
  AnalysisContext ctx;
  ctx.area = area;
  ctx.scan = &scan;
  ctx.setDeleted = settings().deleted;
  ctx.setExact = settings().exact;
  if (area) {
    ctx.recordCount = area->recordCount;
    ctx.controllingOrder = area->currentOrder;
    ctx.alias = upper(area->aliasName);
  }
  return ctx;
}

Code evaluateText(const AnalysisContext& ctx, std::string_view text, Value& out) {
  Value block;
  if (!ctx.scan->compile(ctx.area, text, block)) return kNoCompile;
  if (!ctx.scan->evaluate(ctx.area, block, out)) return kNoEvaluate;
  return kOk;
}

namespace {

// A value to look for must be the same for every record: the operand reads
// no field (of this area or, through an alias, of another) and calls no
// function that answers per record.
bool isConstant(std::string_view text, const Value& block) {
  if (!expr::fieldDependencies(block).empty() || text.find("->") != std::string_view::npos) return false;
  for (const char* f : {"RECNO(", "DELETED(", "EOF(", "BOF(", "FOUND(", "FIELDGET(", "RECCOUNT(", "LASTREC(", "EVAL("})
    if (text.find(f) != std::string_view::npos) return false;
  return true;
}

// Evaluates the right operand: 0, 2219, 2221; `constant` false when it
// depends on the record.
Code evaluateValue(const AnalysisContext& ctx, std::string_view text, Value& out, bool& constant) {
  Value block;
  if (!ctx.scan->compile(ctx.area, text, block)) return kNoCompile;
  constant = isConstant(text, block);
  if (!ctx.scan->evaluate(ctx.area, block, out)) return kNoEvaluate;
  return kOk;
}

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return identStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The operand normalised, with FIELD->, _FIELD->, _ORDER-> and the area's
// own alias-> removed; namesOrder set for _ORDER->.
std::string stripAliases(const AnalysisContext& ctx, std::string_view operand, bool& namesOrder) {
  const std::string t = normalise(operand);
  std::string out;
  char closer = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (closer) {
      out += c;
      if (c == closer) closer = 0;
      ++i;
      continue;
    }
    if (c == '\'' || c == '"' || c == '[' || c == ']') {
      closer = c == '[' || c == ']' ? ']' : c;
      out += c;
      ++i;
      continue;
    }
    if (identStart(c) && (out.empty() || !identChar(out.back()))) {
      std::size_t j = i;
      while (j < t.size() && identChar(t[j])) ++j;
      const std::string_view name(t.data() + i, j - i);
      if (t.compare(j, 2, "->") == 0 &&
          (name == "FIELD" || name == "_FIELD" || name == "_ORDER" || (!ctx.alias.empty() && name == ctx.alias))) {
        if (name == "_ORDER") namesOrder = true;
        i = j + 2;
        continue;
      }
      out.append(name);
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Term outcomes of a matcher.
enum class Match { kNo, kYes };

Match noOrder(FilterTerm& term) {
  term.order = term.tag = term.keyType = term.optionFlags = 0;
  return Match::kYes;  // recognised, but no order answers it
}

// Index of the parenthesis closing the one at `open`, or npos.
std::size_t closingParen(std::string_view t, std::size_t open) {
  int depth = 0;
  char closer = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    const char c = t[i];
    if (closer) {
      if (c == closer) closer = 0;
    } else if (c == '\'' || c == '"' || c == '[') {
      closer = c == '[' ? ']' : c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

bool hasLowerCase(const std::string& s) {
  for (const char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

// With SET EXACT on, = between strings ignores trailing blanks instead of
// comparing over the value's length: a prefix scan is then only a superset,
// and the orderings other than == and $ are not answered from keys.
Match applyExact(const AnalysisContext& ctx, FilterTerm& term) {
  if (!ctx.setExact || term.keyType != kKeyCharacter) return Match::kYes;
  if (term.op == kCmpEqual) term.exact = false;
  else if (term.op != kCmpExact && term.op != kCmpContained) return noOrder(term);
  return Match::kYes;
}

// With SET EXACT on, = ignores trailing blanks on both sides: "IL " finds
// the records whose field reads "IL". The value is looked for without its
// trailing blanks (the scan is a superset either way: applyExact leaves
// the term to the remainder).
void exactValue(const AnalysisContext& ctx, const FilterTerm& term, Value& v) {
  if (!ctx.setExact || term.op != kCmpEqual || !v.isString()) return;
  const std::string& s = v.asString();
  const std::size_t end = s.find_last_not_of(' ');
  if (end + 1 != s.size()) v = Value::string(s.substr(0, end == std::string::npos ? 0 : end + 1));
}

// == and $ of strings take their length from the left operand's value on
// one record; that holds for every record only when the operand is a field
// (of fixed width) and not an expression such as TRIM(LAST).
bool fixedWidthLeft(const AnalysisContext& ctx, const FilterTerm& term) {
  if (term.keyType != kKeyCharacter || (term.op != kCmpExact && term.op != kCmpContained) || term.namesOrder)
    return true;
  Value block;
  std::uint16_t field = 0;
  return ctx.scan->compile(ctx.area, term.left, block) && expr::isFieldReference(block, field);
}

// A string longer than the operand cannot be looked for in a key that goes
// on past the operand: its tail would be compared with the next field. ($
// looks for pieces of the operand's own length.)
bool fitsOperand(const AnalysisContext& ctx, const FilterTerm& term, const std::string& value) {
  if (!term.keyContinues || term.keyType != kKeyCharacter || term.op == kCmpContained) return true;
  Value left;
  return evaluateText(ctx, term.left, left) == kOk && left.isString() && value.size() <= left.asString().size();
}

// 1. The left operand is an order's key: the right operand is the value.
Code matchDirect(const AnalysisContext& ctx, FilterTerm& term, Match& m) {
  m = Match::kNo;
  if (!matchOrder(ctx, term.left, term)) return kOk;
  m = Match::kYes;
  if (!term.hasOperator) {
    term.right = ".T.";
    term.op = kCmpEqual;
  }
  Value v;
  bool constant = true;
  if (const Code c = evaluateValue(ctx, term.right, v, constant)) return c;
  if (!constant) {
    m = noOrder(term);
    return kOk;
  }
  if (keyTypeOf(v) != term.keyType) return kTypeMismatch;
  exactValue(ctx, term, v);
  term.lowKey = ctx.scan->itemToKey(v, 0xFFFF);
  const bool answerable = fixedWidthLeft(ctx, term) && fitsOperand(ctx, term, v.asString());
  m = answerable ? applyExact(ctx, term) : noOrder(term);
  return kOk;
}

// 2. EMPTY(operand) alone, the operand an order's key: its empty value.
Code matchEmpty(const AnalysisContext& ctx, FilterTerm& term, Match& m) {
  m = Match::kNo;
  if (!term.left.starts_with("EMPTY(")) return kOk;
  m = noOrder(term);
  const std::size_t close = closingParen(term.left, 5);
  // EMPTY(x) compared with something, or followed by more, is another question.
  if (close == std::string::npos || close + 1 != term.left.size() || term.hasOperator) return kOk;
  const std::string inner = term.left.substr(6, close - 6);
  if (!matchOrder(ctx, inner, term) || term.namesOrder) return kOk;
  Value v;
  if (const Code c = evaluateText(ctx, inner, v)) return c;
  if (keyTypeOf(v) != term.keyType) return kTypeMismatch;
  switch (term.keyType) {
    case kKeyNumeric: case kKeyDate: term.lowKey = ctx.scan->numberToKey(0.0); break;
    case kKeyLogical: term.lowKey = "F"; break;
    default: term.lowKey.assign(v.asString().size(), ' '); break;
  }
  term.op = kCmpEqual;
  return kOk;
}

// 3. An order on UPPER(operand) and an upper-case value. Records whose
// operand differs from the value only in letter case are in the order's
// range too, so the term stays in the remainder (exact = false); only the
// comparisons whose records all lie in that range are answered (=, ==,
// <, <=, $: upper-casing never raises a character).
Code matchUpper(const AnalysisContext& ctx, FilterTerm& term, Match& m) {
  m = Match::kNo;
  if (!term.hasOperator) return kOk;
  Value v;
  bool constant = true;
  if (const Code c = evaluateValue(ctx, term.right, v, constant)) return c;
  if (!v.isString() || !constant) return kOk;
  exactValue(ctx, term, v);
  FilterTerm probe = term;
  if (!matchOrder(ctx, "UPPER(" + term.left, probe) || probe.namesOrder) return kOk;
  const bool superset = probe.op == kCmpEqual || probe.op == kCmpExact || probe.op == kCmpLess ||
                        probe.op == kCmpLessEq || probe.op == kCmpContained;
  if (hasLowerCase(v.asString()) || !superset || !fixedWidthLeft(ctx, probe) || !fitsOperand(ctx, probe, v.asString()))
    return kOk;
  if (ctx.setExact && probe.op != kCmpExact && probe.op != kCmpContained && probe.op != kCmpEqual) return kOk;
  term = std::move(probe);
  term.lowKey = v.asString();
  term.exact = false;
  m = Match::kYes;
  return kOk;
}

// 4. YEAR(date) against a number, through an order on DTOS(date): the key
// prefix YYYY. Only whole years of four digits are answered (the empty date
// has year 0 and no digits in its key).
Code matchYear(const AnalysisContext& ctx, FilterTerm& term, Match& m) {
  m = Match::kNo;
  if (!term.hasOperator || !term.left.starts_with("YEAR(")) return kOk;
  m = noOrder(term);
  const std::size_t close = closingParen(term.left, 4);
  if (close == std::string::npos || close + 1 != term.left.size() || term.op == kCmpContained) return kOk;
  if (!matchOrder(ctx, "DTOS(" + term.left.substr(5, close - 5) + ")", term) || term.namesOrder) {
    noOrder(term);
    return kOk;
  }
  Value v;
  bool constant = true;
  if (const Code c = evaluateValue(ctx, term.right, v, constant)) return c;
  const double year = v.asDouble();
  if (!constant || !v.isNumeric() || !(year >= 1000 && year <= 9999) || year != std::floor(year)) {
    noOrder(term);
    return kOk;
  }
  term.lowKey = std::to_string(static_cast<int>(year));
  if (term.op == kCmpExact) term.op = kCmpEqual;
  return kOk;
}

}  // namespace

bool matchOrder(const AnalysisContext& ctx, std::string_view operand, FilterTerm& term) {
  bool namesOrder = false;
  const std::string op = stripAliases(ctx, operand, namesOrder);
  if (op.empty()) return false;
  for (std::uint16_t n = 1; ctx.scan->orderExists(ctx.area, n); ++n) {
    OrderInfo info;
    if (ctx.scan->orderInfo(ctx.area, n, 1, info) != 0) continue;
    std::uint16_t keyType = info.keyType == 2 ? kKeyNumeric : info.keyType == 3072 ? kKeyCharacter : info.keyType;
    bool ignored = false;
    const std::string key = namesOrder ? std::string() : stripAliases(ctx, info.keyText, ignored);
    if (namesOrder) {
      if (op != upper(info.tagName)) continue;
    } else {
      if (!key.starts_with(op)) continue;
      if (key.size() != op.size()) {
        const char next = key[op.size()];
        if (!(next == ')' || (next == '+' && keyType == kKeyCharacter))) continue;
      }
      const bool controlling = n == ctx.controllingOrder;
      if (!controlling && (!info.forText.empty() || info.unique || info.optionFlags)) continue;
    }
    term.order = n;
    term.tag = 1;
    term.keyType = keyType;
    term.optionFlags = info.optionFlags;
    term.namesOrder = namesOrder;
    term.keyContinues = !namesOrder && key.size() != op.size();
    return true;
  }
  return false;
}

Code matchTerm(const AnalysisContext& ctx, FilterTerm& term) {
  using Matcher = Code (*)(const AnalysisContext&, FilterTerm&, Match&);
  for (const Matcher matcher : {matchDirect, matchEmpty, matchUpper, matchYear}) {
    Match m = Match::kNo;
    if (const Code c = matcher(ctx, term, m)) return c;
    if (m == Match::kYes) return kOk;
  }
  return kOk;
}

}  // namespace orb::optimizer

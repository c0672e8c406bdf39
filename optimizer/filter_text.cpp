// Normalising a condition and splitting it into tokens and terms.
#include <cctype>

#include "host/text.h"
#include "optimizer/filter_analysis.h"

namespace orb::optimizer {

namespace {

bool isQuote(char c) { return c == '\'' || c == '"' || c == '['; }
char closerOf(char c) { return c == '[' ? ']' : c; }

// Index just past the quote opened at i; npos when it is not closed.
std::size_t skipQuote(std::string_view t, std::size_t i) {
  const std::size_t close = t.find(closerOf(t[i]), i + 1);
  return close == std::string_view::npos ? close : close + 1;
}

// Index just past the group opened at i; npos with the code in `code`.
std::size_t skipGroup(std::string_view t, std::size_t i, Code& code) {
  int depth = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (isQuote(c)) {
      i = skipQuote(t, i);
      if (i == std::string_view::npos) {
        code = kOpenQuote;
        return i;
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1;
    ++i;
  }
  code = kUnbalanced;
  return std::string_view::npos;
}

bool endsOperand(std::string_view t, std::size_t i) {
  return t[i] == '.' && i + 1 < t.size() && (t[i + 1] == 'A' || t[i + 1] == 'O' || t[i + 1] == 'N');
}

// The comparison at i and its length; 0 when there is none.
std::size_t comparisonAt(std::string_view t, std::size_t i, std::uint16_t& op) {
  const char c = t[i], n = i + 1 < t.size() ? t[i + 1] : '\0';
  switch (c) {
    case '!': if (n == '=') { op = kCmpNotEqual; return 2; } return 0;
    case '#': op = kCmpNotEqual; return 1;
    case '$': op = kCmpContained; return 1;
    case '<':
      if (n == '=') { op = kCmpLessEq; return 2; }
      if (n == '>') { op = kCmpNotEqual; return 2; }
      op = kCmpLess; return 1;
    case '=': if (n == '=') { op = kCmpExact; return 2; } op = kCmpEqual; return 1;
    case '>': if (n == '=') { op = kCmpGreaterEq; return 2; } op = kCmpGreater; return 1;
    default: return 0;
  }
}

// Walks an operand from i; stops at an unopened ")", at ".A" ".O" ".N", at
// the end, and (left operands) at a comparison or a "!" that is none.
// Returns the stop index or npos with a code.
std::size_t walkOperand(std::string_view t, std::size_t i, bool left, Code& code) {
  while (i < t.size()) {
    const char c = t[i];
    if (isQuote(c)) {
      i = skipQuote(t, i);
      if (i == std::string_view::npos) code = kOpenQuote;
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '(') {
      i = skipGroup(t, i, code);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == ')' || endsOperand(t, i)) return i;
    if (c == '-' && i + 1 < t.size() && t[i + 1] == '>') {
      i += 2;  // alias arrow
      continue;
    }
    std::uint16_t op;
    if (left && (comparisonAt(t, i, op) || c == '!')) return i;
    ++i;
  }
  return i;
}

}  // namespace

std::uint16_t keyTypeOf(const Value& v) {
  if (v.isNumeric()) return kKeyNumeric;
  if (v.isString()) return kKeyCharacter;
  return static_cast<std::uint16_t>(v.type());
}

std::string normalise(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  char closer = 0;  // the character that ends the open quote, 0 = none
  for (const char c : source) {
    if (closer) {
      out += c;
      if (c == closer) closer = 0;
    } else if (isQuote(c) || c == ']') {
      closer = c == '[' || c == ']' ? ']' : c;
      out += c;
    } else if (c != ' ' && c != '\t') {
      out += upperChar(c);
    }
  }
  return out;
}

namespace {

// Parses the term that starts at `start`; on success sets `end` past it.
Code parseTerm(const AnalysisContext& ctx, std::string_view t, std::size_t start, FilterTerm& term, std::size_t& end) {
  Code code = kOk;
  const std::size_t stop = walkOperand(t, start, true, code);
  if (stop == std::string_view::npos) return code;
  std::uint16_t op = kCmpBare;
  const std::size_t opLength = stop < t.size() ? comparisonAt(t, stop, op) : 0;
  if (opLength) {
    const std::size_t rightStart = stop + opLength;
    const std::size_t rightEnd = walkOperand(t, rightStart, false, code);
    if (rightEnd == std::string_view::npos) return code;
    term.right = std::string(t.substr(rightStart, rightEnd - rightStart));
    term.hasOperator = true;
    term.op = op;
    end = rightEnd;
  } else {
    end = stop;
  }
  if (end == start) return kNoCompile;  // nothing an operand could be made of
  term.text = std::string(t.substr(start, end - start));
  term.left = std::string(t.substr(start, stop - start));
  return matchTerm(ctx, term);
}

// Infix tokens to postfix. .NOT. is a prefix operator: it pops nothing, so
// repeated negations stay with their operand.
Code toPostfix(FilterAnalysis& a) {
  auto precedence = [](std::uint8_t t) { return t == kTokenNot ? 3 : t == kTokenAnd ? 2 : 1; };
  std::vector<std::uint8_t> out, stack;
  for (const std::uint8_t t : a.tokens) {
    if (t < kTokenClose) {
      out.push_back(t);
    } else if (t == kTokenOpen) {
      stack.push_back(t);
    } else if (t == kTokenClose) {
      while (!stack.empty() && stack.back() != kTokenOpen) {
        out.push_back(stack.back());
        stack.pop_back();
      }
      if (stack.empty()) return kUnbalanced;
      stack.pop_back();
    } else {
      if (t != kTokenNot) {
        while (!stack.empty() && stack.back() != kTokenOpen && precedence(stack.back()) >= precedence(t)) {
          out.push_back(stack.back());
          stack.pop_back();
        }
      }
      stack.push_back(t);
    }
    if (stack.size() > kMaxStack) return kNotOptimizable;
  }
  while (!stack.empty()) {
    if (stack.back() == kTokenOpen) return kUnbalanced;
    out.push_back(stack.back());
    stack.pop_back();
  }
  // The postfix string must describe one value: every operator has its operands.
  int depth = 0;
  for (const std::uint8_t t : out) {
    if (t < kTokenClose) ++depth;
    else if (t == kTokenNot ? depth < 1 : --depth < 1) return kNoCompile;
  }
  if (depth != 1) return kNoCompile;
  a.tokens = std::move(out);
  return kOk;
}

}  // namespace

Code parseCondition(const AnalysisContext& ctx, std::string_view source, FilterAnalysis& a) {
  a = FilterAnalysis{};
  a.text = normalise(source);
  const std::string_view t = a.text;
  std::size_t i = 0;
  while (i < t.size()) {
    if (a.tokens.size() >= kMaxTokens) return kNotOptimizable;
    const char c = t[i];
    if (c == '!' || c == '(' || c == ')') {
      a.tokens.push_back(c == '!' ? kTokenNot : c == '(' ? kTokenOpen : kTokenClose);
      ++i;
      continue;
    }
    if (c == '.') {
      const std::string_view rest = t.substr(i + 1);
      if (rest.starts_with("OR.")) { a.tokens.push_back(kTokenOr); i += 4; continue; }
      if (rest.starts_with("AND.")) { a.tokens.push_back(kTokenAnd); i += 5; continue; }
      if (rest.starts_with("NOT.")) { a.tokens.push_back(kTokenNot); i += 5; continue; }
      const char n = rest.empty() ? '\0' : rest[0];
      if (!std::isdigit(static_cast<unsigned char>(n)) && n != 'T' && n != 'F') return kBadWordOperator;
    }
    if (a.terms.size() >= kMaxTerms) return kNotOptimizable;
    FilterTerm term;
    std::size_t end = i;
    if (const Code code = parseTerm(ctx, t, i, term, end)) return code;
    a.tokens.push_back(static_cast<std::uint8_t>(a.terms.size()));
    a.terms.push_back(std::move(term));
    i = end;
  }
  if (a.tokens.empty()) return kNoCompile;
  return toPostfix(a);
}

}  // namespace orb::optimizer

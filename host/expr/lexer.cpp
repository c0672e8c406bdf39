/*
 * Turns expression text into a flat token list in one pass from left to right. Each round of
 * tokenize skips white space or takes one token, trying numbers, names, strings and dotted words
 * before the operators. Only the bracket needs context, which endsOperand gets from the last token
 * already pushed. A successful list ends with kEnd at the text's length; on failure err is filled
 * and the list stops before the offending text.
 */
#include "host/expr/lexer.h"

#include "host/core/text.h"

namespace orb::expr::detail {
namespace {

// Names are ASCII only. A byte outside that range is accepted inside a string but is a syntax
// error elsewhere.
bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

// Whether the previous token ends an operand (then "[" indexes it).
bool endsOperand(const std::vector<Token>& toks) {
  // At the start of the text no operand exists yet, so a bracket there opens a string.
  if (toks.empty()) return false;
  switch (toks.back().kind) {
    case Tok::kIdent: case Tok::kRParen: case Tok::kRBracket: case Tok::kRBrace:
    case Tok::kString: case Tok::kNumber: case Tok::kTrue: case Tok::kFalse:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool tokenize(std::string_view s, std::vector<Token>& out, LexError& err) {
  out.clear();
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto push = [&](Tok k, std::size_t pos, std::string text = {}) {
    out.push_back(Token{k, static_cast<std::uint32_t>(pos), std::move(text)});
  };
  while (i < n) {
    const char c = s[i];
    const std::size_t start = i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') { ++i; continue; }
    // A leading dot starts a number only when a digit follows, as in .5; otherwise it is left for
    // the dotted words.
    if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
      while (i < n && isDigit(s[i])) ++i;
      // The dot is taken only with a digit after it. In 1.AND. the number is therefore 1 and the
      // dot begins the operator. Exponents are not read: 1e5 gives the number 1 and the name e5.
      if (i + 1 < n && s[i] == '.' && isDigit(s[i + 1])) {
        ++i;
        while (i < n && isDigit(s[i])) ++i;
      }
      push(Tok::kNumber, start, std::string(s.substr(start, i - start)));
      continue;
    }
    if (isIdentStart(c)) {
      while (i < n && isIdentChar(s[i])) ++i;
      push(Tok::kIdent, start, std::string(s.substr(start, i - start)));
      continue;
    }
    // In a[1] the name before the bracket ends an operand, so the bracket becomes an index token
    // below. After an operator or comma, [abc] is a string.
    if (c == '"' || c == '\'' || (c == '[' && !endsOperand(out))) {
      const char close = c == '[' ? ']' : c;
      // The first closing character ends the string. There are no escapes, so a text containing
      // one kind of quote must be delimited by another.
      const std::size_t end = s.find(close, i + 1);
      if (end == std::string_view::npos) {
        err = {static_cast<std::uint32_t>(start), "Unterminated string"};
        return false;
      }
      push(Tok::kString, start, std::string(s.substr(i + 1, end - i - 1)));
      i = end + 1;
      continue;
    }
    if (c == '.') {
      std::size_t j = i + 1;
      while (j < n && isIdentStart(s[j])) ++j;
      // A closing dot and at least one letter between the dots are required. Case does not matter,
      // so .and. works too.
      if (j < n && s[j] == '.' && j > i + 1) {
        const std::string word = upper(s.substr(i + 1, j - i - 1));
        // kEnd stands for no match here and in the operator switch below, since the real end token
        // is pushed only after the loop.
        Tok k = Tok::kEnd;
        if (word == "AND") k = Tok::kAnd;
        else if (word == "OR") k = Tok::kOr;
        else if (word == "NOT") k = Tok::kNot;
        else if (word == "T" || word == "Y") k = Tok::kTrue;
        else if (word == "F" || word == "N") k = Tok::kFalse;
        if (k != Tok::kEnd) {
          push(k, start);
          i = j + 1;
          continue;
        }
      }
      err = {static_cast<std::uint32_t>(start), "Syntax error"};
      return false;
    }
    auto next = [&](char d) { return i + 1 < n && s[i + 1] == d; };
    Tok k = Tok::kEnd;
    std::size_t len = 1;
    switch (c) {
      case '(': k = Tok::kLParen; break;
      case ')': k = Tok::kRParen; break;
      case '{': k = Tok::kLBrace; break;
      case '}': k = Tok::kRBrace; break;
      case '[': k = Tok::kLBracket; break;
      case ']': k = Tok::kRBracket; break;
      case ',': k = Tok::kComma; break;
      case '|': k = Tok::kPipe; break;
      case '+': k = Tok::kPlus; break;
      case '/': k = Tok::kSlash; break;
      case '%': k = Tok::kPercent; break;
      case '^': k = Tok::kPower; break;
      case '$': k = Tok::kDollar; break;
      case '#': k = Tok::kNe; break;
      case '@': k = Tok::kAt; break;
      // Two-character operators are tried before their one-character forms; otherwise -> would
      // split into a minus and a greater-than.
      case '-':
        if (next('>')) { k = Tok::kArrow; len = 2; } else k = Tok::kMinus;
        break;
      case '*':
        if (next('*')) { k = Tok::kPower; len = 2; } else k = Tok::kStar;
        break;
      case '=':
        if (next('=')) { k = Tok::kExactEq; len = 2; } else k = Tok::kEq;
        break;
      case '!':
        if (next('=')) { k = Tok::kNe; len = 2; } else k = Tok::kNot;
        break;
      case '<':
        if (next('=')) { k = Tok::kLe; len = 2; }
        else if (next('>')) { k = Tok::kNe; len = 2; }
        else k = Tok::kLt;
        break;
      case '>':
        if (next('=')) { k = Tok::kGe; len = 2; } else k = Tok::kGt;
        break;
      // A colon has no meaning alone: without a following = the kind stays kEnd and the error
      // below reports it.
      case ':':
        if (next('=')) { k = Tok::kAssign; len = 2; }
        break;
      default: break;
    }
    if (k == Tok::kEnd) {
      err = {static_cast<std::uint32_t>(start), "Syntax error"};
      return false;
    }
    push(k, start);
    i += len;
  }
  // The end token lets a reader of the list stop without checking its size.
  push(Tok::kEnd, n);
  return true;
}

}  // namespace orb::expr::detail

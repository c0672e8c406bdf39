// Tokens of the expression language. The lexer needs one bit of context:
// "[" opens a string where an operand may start and an index elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orb::expr::detail {

enum class Tok : std::uint8_t {
  kEnd, kNumber, kString, kIdent, kTrue, kFalse,
  kAnd, kOr, kNot,             // .AND. .OR. .NOT. and !
  kLParen, kRParen, kLBrace, kRBrace, kLBracket, kRBracket, kComma, kPipe, kArrow, kAssign,
  kPlus, kMinus, kStar, kSlash, kPercent, kPower,
  kEq, kExactEq, kNe, kLt, kLe, kGt, kGe, kDollar,
  kAt,                         // @ before a call argument passed by reference
};

struct Token {
  Tok kind = Tok::kEnd;
  std::uint32_t pos = 0;
  std::string text;  // identifier (as written), number digits, or string contents
};

struct LexError {
  std::uint32_t pos = 0;
  std::string message;
};

// Splits text into tokens (ending with kEnd). False with err filled on an
// unterminated string, an unknown character or a misspelt .word.
bool tokenize(std::string_view text, std::vector<Token>& out, LexError& err);

}  // namespace orb::expr::detail

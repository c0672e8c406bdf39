// Analysis of a filter or FOR condition against the orders open in a work
// area: the text is normalised, split into simple comparisons (terms)
// joined by .AND., .OR. and .NOT., each term is matched with an order that
// can answer it and the key to look for, and the whole gets a level: full
// (the indexes alone decide every record), partial (they narrow the set,
// the rest is evaluated record by record) or none.
//
// Token codes: 0..250 a term index; 251 ")"; 252 "("; 253 .NOT. (also
// "!"); 254 .OR.; 255 .AND. After parsing, `tokens` holds the postfix form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/value.h"
#include "optimizer/codes.h"
#include "host/rdd/scan_interface.h"

namespace orb {
struct WorkArea;
}

namespace orb::optimizer {

inline constexpr std::uint8_t kTokenClose = 251;
inline constexpr std::uint8_t kTokenOpen = 252;
inline constexpr std::uint8_t kTokenNot = 253;
inline constexpr std::uint8_t kTokenOr = 254;
inline constexpr std::uint8_t kTokenAnd = 255;

inline constexpr std::size_t kMaxTerms = 100;
inline constexpr std::size_t kMaxTokens = 256;
inline constexpr std::size_t kMaxStack = 100;
inline constexpr std::size_t kMaxTermText = 256;  // longer terms and remainders are not optimizable

// Comparison codes of a term.
enum Comparison : std::uint16_t {
  kCmpBare = 0,       // a bare logical operand
  kCmpEqual = 1,      // =  (strings: the key begins with the value)
  kCmpExact = 2,      // ==
  kCmpNotEqual = 3,   // != # <>
  kCmpLess = 4,       // <
  kCmpLessEq = 5,     // <=
  kCmpGreater = 6,    // >
  kCmpGreaterEq = 7,  // >=  (with a high key: the range up to, not including, it)
  kCmpContained = 8,  // $   (the left operand is a substring of the right)
  kCmpEveryKey = 9,   // every key of the order (internal)
};

// Host type codes as keys carry them (both numeric types count as 8).
inline constexpr std::uint16_t kKeyNumeric = 8;
inline constexpr std::uint16_t kKeyDate = 32;
inline constexpr std::uint16_t kKeyLogical = 128;
inline constexpr std::uint16_t kKeyCharacter = 1024;
std::uint16_t keyTypeOf(const Value& v);

struct FilterTerm {
  std::string text;                    // the whole term as written
  std::string left;                    // left operand, alias prefix included
  std::string right;                   // right operand ("" without operator)
  bool hasOperator = false;
  std::uint16_t op = kCmpBare;
  std::uint16_t order = 0;             // order that answers the term, 0 = none
  std::uint16_t tag = 0;               // its sub-number (1)
  std::uint16_t keyType = 0;
  std::uint16_t optionFlags = 0;       // of that order: a record may carry several keys
  bool namesOrder = false;             // the left operand is _ORDER->name
  bool keyContinues = false;           // the order's key goes on past the operand (LAST in LAST+FIRST)
  bool exact = true;                   // false: the order gives a superset, the term stays in the remainder
  std::string lowKey;                  // the key looked for
  std::optional<std::string> highKey;  // exclusive upper bound of a merged range
};

struct FilterAnalysis {
  std::string text;                    // normalised condition
  std::vector<std::uint8_t> tokens;    // infix while parsing, then postfix
  std::vector<FilterTerm> terms;
  bool deletedHandled = false;         // the deletion mark is tested through an order
};

// What an analysis works on: the current work area, its scan interface and
// the host settings that change what a comparison means.
struct AnalysisContext {
  WorkArea* area = nullptr;
  ScanInterface* scan = nullptr;
  bool setDeleted = false;             // the host's SET DELETED
  bool setExact = false;               // the host's SET EXACT
  std::uint32_t recordCount = 0;
  std::uint16_t controllingOrder = 0;  // 0 = natural order
  std::string alias;                   // the area's alias, upper case
};
// The context of a work area from the host's settings.
AnalysisContext contextFor(WorkArea* area, ScanInterface& scan);

// Outside quotes (' " [...] and ]...]) blanks are dropped and the rest
// upper-cased; quoted text is kept as it is.
std::string normalise(std::string_view source);

// Normalises, tokenises with term matching, converts to postfix. 0 or a code.
[[nodiscard]] Code parseCondition(const AnalysisContext& ctx, std::string_view source, FilterAnalysis& out);
// Appends .AND. .NOT. (DELETED() = T) answered from an order on DELETED(),
// when SET DELETED and the optimizer's deletion setting are on.
void addDeletionTerm(const AnalysisContext& ctx, FilterAnalysis& a);
// Limits the records to those of a conditional, unique or scoped
// controlling order (a term over every key of it).
[[nodiscard]] Code addControllingOrderTerm(const AnalysisContext& ctx, FilterAnalysis& a);
// Level of the postfix string: kLevelFull, kLevelPartial or kLevelNone.
// An .OR. of an optimizable and a non-optimizable side stores 2011.
std::uint16_t computeLevel(const AnalysisContext& ctx, const FilterAnalysis& a, bool limitToOrder);
// Compiles and evaluates every term: 0, or 2023 / 2019.
[[nodiscard]] Code validateTerms(const AnalysisContext& ctx, const FilterAnalysis& a);

// Finds a usable order for an operand; sets the term's order fields.
bool matchOrder(const AnalysisContext& ctx, std::string_view operand, FilterTerm& term);
// Offers a parsed term to the matchers. 0 (matched or not) or a code.
[[nodiscard]] Code matchTerm(const AnalysisContext& ctx, FilterTerm& term);

// Compiles and evaluates `text` in the area: 0, 2219 or 2221.
[[nodiscard]] Code evaluateText(const AnalysisContext& ctx, std::string_view text, Value& out);

}  // namespace orb::optimizer

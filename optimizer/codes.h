// The optimizer's status codes and module state, shared by the bitmaps, the
// analysis and the build. Host code reads the last code back (it has no
// message texts), so the numbers are part of the host-language interface.
#pragma once

#include <cstdint>

namespace orb::optimizer {

using Code = std::uint16_t;

inline constexpr Code kOk = 0;
inline constexpr Code kNoArea = 2001;            // no table open in the current work area
inline constexpr Code kForeignArea = 2003;       // the area belongs to another driver
inline constexpr Code kNoOrder = 2005;           // no open order to optimize with
inline constexpr Code kNotOptimizable = 2009;    // the condition is not optimizable
inline constexpr Code kMixedOr = 2011;           // .OR. of an optimizable and a non-optimizable side
inline constexpr Code kOpenQuote = 2013;         // a quote is not closed
inline constexpr Code kUnbalanced = 2015;        // parentheses do not balance
inline constexpr Code kBadWordOperator = 2017;   // "." not followed by AND., OR. or NOT.
inline constexpr Code kTypeMismatch = 2019;      // key type differs, or not a logical expression
inline constexpr Code kNoFilter = 2021;          // no filter to optimize
inline constexpr Code kTooLong = 2023;           // a term or remainder longer than 256 characters
inline constexpr Code kOptimizeOff = 2027;       // optimization switched off
inline constexpr Code kBadJoin = 2029;           // invalid or missing join operation
inline constexpr Code kNoMemory = 2201;          // no memory for a bitmap, analysis or stack
inline constexpr Code kBlockFailed = 2203;       // a bitmap block cannot be allocated
inline constexpr Code kNoSuchFilter = 2207;      // no filter with that handle
inline constexpr Code kOutOfRange = 2209;        // record number outside the bitmap
inline constexpr Code kScanFailed = 2215;        // an order cannot be opened for scanning
inline constexpr Code kSeekFailed = 2217;        // a seek in an order failed
inline constexpr Code kNoCompile = 2219;         // an expression does not compile
inline constexpr Code kNoEvaluate = 2221;        // an expression does not evaluate

// Optimization levels of a condition (and of a bitmap).
inline constexpr std::uint16_t kLevelFull = 3;
inline constexpr std::uint16_t kLevelPartial = 1;
inline constexpr std::uint16_t kLevelNone = 5;

// The optimizer's settings, indexed 1..4 by host code.
struct Settings {
  std::uint16_t verifyTerms = 0;   // 1: every build compiles and evaluates each term first
  std::uint16_t optimize = 1;      // 0: filters are not optimized
  std::uint16_t handleDeleted = 1; // 1: with SET DELETED on, the optimizer handles the deletion mark
  std::uint16_t keepBitmaps = 0;   // 0: records the filtered skip rejects are cleared from the bitmap
};

// State of the whole optimizer (one per program, single-threaded).
struct ModuleState {
  Code lastError = kOk;         // code of the last failing operation, 0 = none
  std::uint32_t lastCount = 0;  // records of the last optimized filter or command filter
  Settings settings;
};

ModuleState& state();
inline Code lastError() { return state().lastError; }
inline void setLastError(Code c) { state().lastError = c; }

}  // namespace orb::optimizer

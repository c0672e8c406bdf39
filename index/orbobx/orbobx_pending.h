// The pending index conditions and the index builder's progress record.
//
// Pending conditions are driver-wide: _OBCONDSET (or the host's ordCondSet,
// through the orderCondition slot) stores them, the next order create or
// rebuild consumes them, and they are cleared afterwards whatever the
// outcome. Positions are those of _OBCONDSET's arguments.
#pragma once

#include <cstdint>
#include <string>

#include "host/core/value.h"

namespace orb::orbobx {

// Custom settings (position 15).
inline constexpr std::uint8_t kCustomOn = 1;          // custom tag: built empty
inline constexpr std::uint8_t kCustomFreeFormat = 8;  // a key-type function key (set by order create)

struct PendingConditions {
  bool restricted = false;     // the tag need not hold every record
  std::string forText;         // 1
  Value forBlock;              // 2
  bool option3 = false;        // 3 (stored, not used)
  Value whileBlock;            // 4
  std::string whileText;
  Value evalBlock;             // 5
  std::uint32_t every = 0;     // 6: 0 means 1
  std::uint32_t startRecord = 0;  // 7
  std::uint32_t nextCount = 0;    // 8
  std::uint32_t record = 0;       // 9
  bool rest = false;              // 10
  bool option11 = false;          // 11 (stored, not used)
  bool tagMode = false;           // 12: the creation names a tag in a compound file
  std::string fileName;           // 13: upper case
  bool useCurrent = false;        // 14: sub-index over the controlling order
  std::uint8_t custom = 0;        // 15
  bool option16 = false;          // 16 (stored, not used)
  bool additive = false;          // 17
  bool option18 = false;          // 18 (stored, not used)
  bool obeyOrder = false;         // 19

  // WHILE, NEXT, RECORD or REST: the walk covers a record scope.
  bool recordScope() const { return !whileBlock.isNil() || nextCount > 0 || record > 0 || rest; }
};

PendingConditions& pendingConditions();
void clearPendingConditions();

// What the tag build in progress reports (all 0 or "" outside a build).
struct BuildProgress {
  bool reindexing = false;
  std::uint32_t keys = 0;       // keys included so far
  std::uint32_t step = 0;       // the EVERY interval, at least 1, during a build
  std::string indexName, tagName;
};
BuildProgress& buildProgress();

// The skip-0 setting (OB_SKIP0RE): a skip of 0 re-synchronises the order.
bool& skipZeroResync();

}  // namespace orb::orbobx

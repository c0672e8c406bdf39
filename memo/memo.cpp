/*
 * Hands out the OBT engine's interface as the starting default.
 */
#include "memo/memo.h"

#include "memo/memo_engine.h"

namespace orb::memo {

const MemoInterface& memoInterface() { return obtInterface(); }

}  // namespace orb::memo

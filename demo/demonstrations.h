// The demonstrations the menu runs, one function each, in menu order.
#pragma once

#include "demo/demo.h"

namespace orb::demo {

// The order matters: runDemonstration() calls entry n - 1 of a table laid out like this list, and
// menuEntries() holds the titles in the same sequence. Insert a demonstration at the same place in
// all three, and raise the limit of 16.
void demoCompactIndexes(Context& c);   // 1
void demoCompoundIndexes(Context& c);  // 2
void demoConditional(Context& c);      // 3
void demoScopes(Context& c);           // 4
void demoRyo(Context& c);              // 5
void demoMultiKey(Context& c);         // 6
void demoMemos(Context& c);            // 7
void demoRollback(Context& c);         // 8
void demoKeyPositions(Context& c);     // 9
void demoCompression(Context& c);      // 10
void demoEncryption(Context& c);       // 11
void demoTriggers(Context& c);         // 12
void demoDictionary(Context& c);       // 13
void demoMiscellaneous(Context& c);    // 14
void demoBenchmarks(Context& c);       // 15
void demoOptimizer(Context& c);        // 16

}  // namespace orb::demo

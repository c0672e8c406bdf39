/*
 * Runs demonstrations 15 and 16 as one available() check each, silent when the function exists.
 */
#include "demo/demo.h"
#include "demo/demonstrations.h"
namespace orb::demo {
void demoBenchmarks(Context& c) { available(c, "Q7_XXX"); }
void demoOptimizer(Context& c) { available(c, "Q7_FILTCOU"); }
}

#include "demo/demo.h"
#include "demo/demonstrations.h"
namespace orb::demo {
void demoRollback(Context& c) { available(c, "OB_ROLLBAC"); }
void demoEncryption(Context& c) { available(c, "OB_SETPASS"); }
void demoTriggers(Context& c) { available(c, "OB_SETTRIG"); }
void demoBenchmarks(Context& c) { available(c, "Q7_XXX"); }
void demoOptimizer(Context& c) { available(c, "Q7_FILTCOU"); }
}

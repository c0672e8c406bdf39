// The menu's dispatch and the demonstrations of further features: the
// feature list, record rollback, encryption and the query optimizer.
#include "demo/demo.h"
#include "demo/demonstrations.h"
#include "host/api/api.h"
#include "host/screen/widgets.h"

namespace orb::demo {

void runDemonstration(Context& c, int n) {
  void (*const demos[])(Context&) = {
      demoCompactIndexes, demoCompoundIndexes, demoConditional, demoScopes,  demoRyo,
      demoMultiKey,       demoMemos,           demoRollback,    demoKeyPositions, demoCompression,
      demoEncryption,     demoTriggers,        demoDictionary,  demoMiscellaneous, demoBenchmarks,
      demoOptimizer};
  if (n >= 1 && n <= 16) demos[n - 1](c);
}

// 14. The features without a demonstration of their own.
void demoMiscellaneous(Context& c) {
  const std::vector<std::string> features = {" Wildcard SEEKs", " DIRTYREAD", " FoxPro Record Locking (ZIZURE Only)",
                                             " International Support", " INDEX ON ... ADDITIVE", " Transaction Locking"};
  screen::MessageWindow w(c.s, 4, 10, 6 + static_cast<int>(features.size()) + 2, c.s.maxCol() - 10, "W+/B",
                          " Miscellaneous Orb Driver Features ");
  for (std::size_t i = 0; i < features.size(); ++i) w.line(static_cast<int>(i) + 1, features[i]);
  w.waitKey();
}

}  // namespace orb::demo

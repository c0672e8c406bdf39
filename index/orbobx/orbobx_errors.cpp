// The errors of the index driver: one descriptor form, one way out.
#include "driver/errors.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

// Fills in error records for index failures and hands them to the work area's own raiseError
// method, or to launchError when there is no area or no such method.
ErrorInfo indexError(std::uint16_t sub, std::uint16_t gen, std::string fileName, const char* description) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen;
  e.subCode = sub;
  e.subsystem = kDriverName;
  if (description) e.description = description;
  e.fileName = std::move(fileName);
  return e;
}

std::uint16_t raiseIndexError(WorkArea* a, ErrorInfo& e) {
  if (a && a->methods && a->methods->raiseError) return a->methods->raiseError(a, &e);
  return launchError(e);
}

void reportWriteError(const OrderFile& f, std::uint16_t os) {
  ErrorInfo e = indexError(driver::kErrWrite, gen::kWrite, f.fullPath);
  // The caller supplies the code because later file calls could replace it; unlockIndex saves it
  // before writing the counters.
  e.osCode = os;
  (void)raiseIndexError(f.area, e);
}

}  // namespace orb::orbobx

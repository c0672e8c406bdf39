/*
 * Holds one process-wide compiler pointer, null until setCompileService stores one.
 */
#include "host/rdd/compile_service.h"

namespace orb::rdd {
namespace {
CompileService gService = nullptr;
}  // namespace

void setCompileService(CompileService service) { gService = service; }
CompileService compileService() { return gService; }

}  // namespace orb::rdd

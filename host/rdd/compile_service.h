// The compiler behind the default compile method. The method table sits below
// the expression engine, so the engine installs itself here when it is linked;
// without it the compile method reports an unsupported operation.
#pragma once

#include <string_view>

#include "host/core/error.h"
#include "host/core/status.h"
#include "host/core/value.h"

namespace orb {
struct WorkArea;
}

namespace orb::rdd {

// Compiles `text` in the area's context into `block`; on failure fills
// *failure with the error to raise and returns non-zero.
using CompileService = ErrCode (*)(std::string_view text, WorkArea* area, Value& block, ErrorInfo* failure);

void setCompileService(CompileService service);
CompileService compileService();

}  // namespace orb::rdd

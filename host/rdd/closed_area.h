// The method table of an area closed by its own trigger while one of its
// operations was running. The area object outlives the close (the
// operation still holds it), so every later call through it must be
// harmless: each method fails quietly, and close and release do nothing.
#pragma once

#include "host/rdd/method_table.h"

namespace orb {

const MethodTable& closedAreaTable();

}  // namespace orb

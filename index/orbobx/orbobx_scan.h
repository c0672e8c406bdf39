// The index scan interface of ORBOBX orders (orbobx_scan.cpp): every area
// of the driver points at this one table; the optimizer reaches the orders
// through it.
#pragma once

#include "host/rdd/scan_interface.h"

namespace orb::orbobx {

ScanInterface& scanInterface();

}  // namespace orb::orbobx

// The engine as a program uses it: orb::startup() and the application API
// (open, seek, read and write tables; see host/api/api.h).
#pragma once

#include "host/api/api.h"
#include "host/core/error.h"
#include "startup/startup.h"

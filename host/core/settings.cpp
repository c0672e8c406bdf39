/*
 * Holds the one Settings object, built on the first call.
 */
#include "host/core/settings.h"

namespace orb {

Settings& settings() {
  static Settings instance;
  return instance;
}

}  // namespace orb

/*
 * Answers with the process's own settings unless useSettings has put a caller's object in force,
 * held by bare pointer.
 */
#include "host/core/settings.h"

namespace orb {
namespace {

Settings& processSettings() {
  static Settings instance;
  return instance;
}

Settings* gInForce = nullptr;  // null: the process's own

}  // namespace

Settings& settings() { return gInForce ? *gInForce : processSettings(); }

Settings* useSettings(Settings* s) {
  Settings* previous = gInForce;
  gInForce = s;
  return previous;
}

}  // namespace orb

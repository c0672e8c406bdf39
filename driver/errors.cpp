/*
 * Builds an ErrorInfo for each raise and sends it to the area's raiseError slot, or straight to
 * launchError when there is no area, method table or slot. Either way the handler's answer is
 * returned. The last-error code is separate state: raising does not set it here, and reading does
 * not clear it.
 */
#include "driver/errors.h"

#include "host/rdd/areas.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::driver {
namespace {

std::uint16_t gLastError = 0;

}  // namespace

std::uint16_t lastError() { return gLastError; }
void setLastError(std::uint16_t code) { gLastError = code; }

std::uint16_t raiseError(WorkArea* area, std::uint16_t subCode, std::uint16_t genCode,
                         std::uint16_t osCode, std::uint16_t flags, std::string_view fileName,
                         std::uint16_t tries) {
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = genCode;
  e.subCode = subCode;
  e.osCode = osCode;
  e.flags = flags;
  e.tries = tries;
  e.fileName = std::string(fileName);
  if (area && area->methods && area->methods->raiseError) return area->methods->raiseError(area, &e);
  // Reached only without an area handler; a handler gets the subsystem as ErrorInfo left it.
  if (e.subsystem.empty()) e.subsystem = "Orb";
  return launchError(e);
}

// The OS code, flags and tries keep ErrorInfo's defaults here.
std::uint16_t raiseDescribed(WorkArea* area, std::uint16_t severity, std::uint16_t subCode,
                             std::uint16_t genCode, std::string description, std::string_view fileName) {
  ErrorInfo e;
  e.severity = severity;
  e.genCode = genCode;
  e.subCode = subCode;
  e.description = std::move(description);
  e.fileName = std::string(fileName);
  if (area && area->methods && area->methods->raiseError) return area->methods->raiseError(area, &e);
  if (e.subsystem.empty()) e.subsystem = "Orb";
  return launchError(e);
}

}  // namespace orb::driver

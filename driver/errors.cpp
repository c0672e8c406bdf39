#include "driver/errors.h"

#include "host/rdd/areas.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::driver {
namespace {

std::uint16_t gLastError = 0;
std::string gLastFileName;

}  // namespace

std::uint16_t lastError() { return gLastError; }
void setLastError(std::uint16_t code) { gLastError = code; }
const std::string& lastFileName() { return gLastFileName; }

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
  if (e.subsystem.empty()) e.subsystem = "Orb";
  return launchError(e);
}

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

fileio::Handle retryingOpen(WorkArea* area, std::string_view name, std::string_view defaultExt,
                            std::uint16_t mode, std::uint16_t subCode, bool raise,
                            std::string* foundName) {
  const bool creating = (mode & fileio::kCreate) != 0;
  ErrorInfo e;
  e.severity = kSeverityError;
  e.genCode = gen::kOpen;
  e.flags = kFlagRetry | kFlagDefault;
  e.subCode = subCode;
  if (!area) e.subsystem = "Orb";
  // The names the driver builds are upper case; directories keep their case
  // (they are not ours, and the file system tells case apart).
  const PathParts parts = splitPath(name);
  const std::string built = parts.drive + parts.dir + upper(parts.name + parts.ext);
  const std::string ext = upper(defaultExt);
  std::string reported;
  for (;;) {
    std::string found;
    const fileio::Handle h = creating ? fileio::create(built, ext, mode, &found)
                                      : fileio::open(built, ext, mode, &found);
    if (h != fileio::kInvalidHandle) {
      gLastFileName = found;
      if (foundName) *foundName = found;
      return h;
    }
    gLastError = creating ? kLastCreateFailed : kLastOpenFailed;
    if (!raise) return fileio::kInvalidHandle;
    if (reported.empty()) reported = fileio::applyDefaultExtension(built, ext);
    ErrorInfo copy = e;
    copy.osCode = fileio::lastDosError();
    copy.fileName = reported;
    const std::uint16_t answer = (area && area->methods && area->methods->raiseError)
                                     ? area->methods->raiseError(area, &copy)
                                     : launchError(copy);
    if (answer != 1) return fileio::kInvalidHandle;
  }
}

std::int64_t fileSize(fileio::Handle h) {
  const std::int64_t n = fileio::size(h);
  if (n < 0) gLastError = kLastSizeUnknown;
  return n;
}

bool familyByName(std::uint16_t areaNumber) {
  WorkArea* a = areas::get(areaNumber);
  if (!a || !a->methods) {
    gLastError = kLastNoTable;
    return false;
  }
  std::string name;
  if (a->methods->sysName) a->methods->sysName(a, &name);
  if (name.size() > 10) name.resize(10);
  if (name == "DBFORB" || name.rfind("ORB", 0) == 0) return true;
  gLastError = kLastOtherDriver;
  return false;
}

bool familyByInfo(std::uint16_t areaNumber) {
  WorkArea* a = areas::get(areaNumber);
  if (!a || !a->methods) {
    gLastError = kLastNoTable;
    return false;
  }
  Value item = Value::logical(false);
  if (a->methods->info) a->methods->info(a, 999, &item);
  if (item.isLogical() && item.asLogical()) return true;
  gLastError = kLastOtherDriver;
  return false;
}

}  // namespace orb::driver

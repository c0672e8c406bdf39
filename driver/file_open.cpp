// The retrying open of table, memo and index files (see file_open.h).
#include "driver/file_open.h"

#include "driver/errors.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"

namespace orb::driver {
namespace {
// Shared by all areas: a successful retryingOpen overwrites it, and a failed one leaves it as it
// was.
std::string gLastFileName;
}  // namespace

// Returns a reference to the shared string, so the text a caller holds on to changes with the next
// successful open; copy it to keep it.
const std::string& lastFileName() { return gLastFileName; }

fileio::Handle retryingOpen(WorkArea* area, std::string_view name, std::string_view defaultExt,
                            std::uint16_t mode, std::uint16_t subCode, bool raise,
                            std::string* foundName, std::string_view replacing) {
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
    const fileio::Handle h = creating && !replacing.empty() ? fileio::createReplacement(built, replacing, mode, &found)
                             : creating ? fileio::create(built, ext, mode, &found)
                                        : fileio::open(built, ext, mode, &found);
    if (h != fileio::kInvalidHandle) {
      gLastFileName = found;
      if (foundName) *foundName = found;
      return h;
    }
    setLastError(creating ? kLastCreateFailed : kLastOpenFailed);
    if (!raise) return fileio::kInvalidHandle;
    // An ambiguous name is reported with the files it matches.
    if (fileio::lastDosError() == fileio::kErrAmbiguousName && !found.empty()) reported = found;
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
  if (n < 0) setLastError(kLastSizeUnknown);
  return n;
}

}  // namespace orb::driver

// Opening the driver's files: the retrying open of tables, memo and index
// files, the name of the file last opened, and the file length that sets the
// last-error code when it cannot be had.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/io/file_io.h"

namespace orb {
struct WorkArea;
}

namespace orb::driver {

// The full name of the file most recently opened by a retrying open.
const std::string& lastFileName();

// The retrying open: opens (or, with fileio::kCreate in mode, creates) the
// file; on failure raises subCode through the area (or the host's error system
// with subsystem "Orb" when area is null) and repeats while the answer is 1.
// Without `raise`, one attempt. The file's own name and extension are
// upper-cased (directories keep their case). On success remembers the full
// name found (lastFileName, and *foundName). With `replacing` (and kCreate)
// the file is the temporary file of a rewrite of that file, made by
// fileio::createReplacement (in the replaced file's folder, with its mode
// and owner). Returns the handle or -1.
[[nodiscard]] fileio::Handle retryingOpen(WorkArea* area, std::string_view name,
                                          std::string_view defaultExt, std::uint16_t mode,
                                          std::uint16_t subCode, bool raise = true,
                                          std::string* foundName = nullptr, std::string_view replacing = {});

// File length, or -1 with last-error 601.
[[nodiscard]] std::int64_t fileSize(fileio::Handle h);

}  // namespace orb::driver

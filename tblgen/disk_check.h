// The disk check made before any file is created: the bytes the run needs,
// the bytes available to the user in the current directory, and how many
// records would fit when they are too few.
#pragma once

#include <cstdint>

#include "tblgen/settings.h"

namespace orb::tblgen {

// Table header and end mark.
inline constexpr std::uint64_t kTableFixedBytes = kHeaderLength + 1;

// Bytes the run writes: both files in full.
std::uint64_t requiredBytes(const Settings& settings);

// Bytes available to an unprivileged user on the current directory's file
// system. The environment variable ORB_TBLGEN_FREE_BYTES, when set to a
// decimal number, replaces the figure (for tests). 0 when it cannot be had.
std::uint64_t availableBytes();

// True when the run fits: available bytes are more than the required ones.
inline bool enoughSpace(std::uint64_t required, std::uint64_t available) { return available > required; }

// The largest record count whose run would pass the check (0 when even an
// empty table does not fit).
std::uint64_t maxRecords(const Settings& settings, std::uint64_t available);

}  // namespace orb::tblgen

// Progress of the long operations (pack, zap, reindex, memo pack, check).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace orb {

// Called with the stage's name ("pack", "reindex", "check memo file", ...),
// the work done and the whole of it (the same unit, records or stages); at
// least once when a stage begins (done 0) and once when it ends (done ==
// total). It runs inside the operation: it must not use the table.
using Progress = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

}  // namespace orb

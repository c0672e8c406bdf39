// Progress of the long operations (table rewrites for pack and the
// ciphers, index builds, COPY TO, memo pack), for a program that shows it:
// the library reports what it has done, the program's hook draws it. Library
// code never prints; without a hook a report costs one test.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace orb::progress {

// Called with the stage ("records", "keys", "memo values"), the
// work done and the whole of it, in the same unit (records). A stage may be
// reported many times and need not end at done == total (an operation that
// stops early); the hook must not call the library.
using Hook = std::function<void(std::string_view stage, std::uint64_t done, std::uint64_t total)>;

// Installs the hook (an empty one removes it); returns the previous one.
Hook setHook(Hook hook);

void report(std::string_view stage, std::uint64_t done, std::uint64_t total);

}  // namespace orb::progress

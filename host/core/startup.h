// Start-up of the libraries a program links. Each library that brings
// drivers or host-callable functions has one start-up entry,
// `bool libraryStartup()` in its own namespace, which registers them with
// the host (driver registry, symbol table). A program's build generates
// runStartupEntries() from the libraries it links (CMake
// orb_startup_entries), so that it finds its drivers and functions without
// naming each library in code.
#pragma once

namespace orb {

// Runs every linked library's start-up entry, lowest layer first; true
// when each succeeded. Calling it again is harmless.
bool runStartupEntries();

}  // namespace orb

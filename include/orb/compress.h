// Compression: files and text coded with the engine's LZSS coder (a
// compressed file is its original size, four bytes, then the code).
// Thread safety: as every call of the library (engine.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orb/export.h"
#include "orb/status.h"

namespace orb {

// Compresses file `source` into `target` (made or replaced); the two must
// differ. kNotFound for a source that does not exist.
ORB_EXPORT Status CompressFile(std::string_view source, std::string_view target);
// Expands a compressed file; kCorruption when its code is damaged (the
// target then holds what could be expanded).
ORB_EXPORT Status ExpandFile(std::string_view compressed, std::string_view target);
// The same for bytes in memory (the compressed form without the size).
ORB_EXPORT Status CompressBytes(std::string_view bytes, std::string* code);
ORB_EXPORT Status ExpandBytes(std::string_view code, std::size_t size, std::string* bytes);

}  // namespace orb

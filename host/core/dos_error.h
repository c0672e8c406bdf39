// The words of the DOS error codes the file door reports (the codes
// themselves are the file door's, in host/io/file_io.h).
#pragma once

#include <cstdint>

namespace orb {

// The operating system's words for a DOS error code ("No space left on
// device" for 39); "" for codes without a text.
const char* dosErrorText(std::uint16_t code);

}  // namespace orb

#include "host/core/dos_error.h"

namespace orb {

const char* dosErrorText(std::uint16_t code) {
  switch (code) {
    case 2:  // file not found
    case 3:  // path not found
      return "No such file or directory";
    case 4: return "Too many open files";
    case 5: return "Permission denied";
    case 29: return "Input/output error";  // write fault
    case 32: return "File in use by another process";  // sharing violation
    case 39: return "No space left on device";  // disk full
    case 223: return "File size limit exceeded";  // past the process's file-size limit
    case 224: return "Name matches more than one file";  // differing only in letter case
    default: return "";
  }
}

}  // namespace orb

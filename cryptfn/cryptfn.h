// The host-callable functions of table encryption and file and string
// compression, registered as direct functions by the library's start-up
// entry:
//
//   OB_SETPASS(password)          the current table's key ("" switches it off)
//   OB_SETPASS(password, n)       the pending password for the next table opened
//   OB_SETPASS()                  clears the pending password (false)
//   OB_DBFENCR([password])        enciphers every record of the current table
//   OB_DBFDECR([password])        deciphers every record and leaves it plain
//   OB_ENCSTR(s [, password])     s enciphered (key: the password as it stands,
//   OB_DECSTR(s [, password])     else the current area's key); the inverse
//   OB_FCOMPRE(source, target)    compresses a file (4-byte size, then LZSS code)
//   OB_FEXPAND(source, target)    expands one
//   OB_CMPSTR(s, @target, n)      codes n bytes of s into target; the code size
//   OB_EXPSTR(code, @target, n)   expands n code bytes into target; NIL
//
// Bad arguments give the neutral answer (false, 0, "" or NIL) and leave a
// last-error code for OB_ERROR: 625 for an argument of the wrong type or
// missing, 620 when no table is selected, 634 when the current area belongs
// to another driver. Every function clears the last-error code first.
#pragma once

namespace orb::cryptfn {

inline constexpr unsigned kErrNoTable = 620;
inline constexpr unsigned kErrBadArgument = 625;
inline constexpr unsigned kErrOtherDriver = 634;

// Registers the functions (part of libraryStartup).
void registerFunctions();

// The library's start-up entry (host/startup.h).
bool libraryStartup();

}  // namespace orb::cryptfn

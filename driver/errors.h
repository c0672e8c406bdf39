// Driver errors: the raising of work-area errors and the driver-wide
// last-error code.
//
// Work-area errors (severity 2 unless noted), raised through the area's
// raiseError slot, whose answer (1 = retry) comes back to the caller:
//   subCode genCode  raised when
//   1001    host     the table file cannot be opened (flags 5, file name)
//   1004    host     the table file cannot be created (flags 5, file name)
//   1010    23       a record read is short (osCode)
//   1011    24       a record write is short (osCode)
//   1012    32       header or descriptors unreadable or refused (osCode, file name)
//   1020    33       a value of the wrong type for a field, a record id that is no number
//   1021    34       a number does not fit its field (flags 4)
//   1022    38       a change to a shared record that is not locked
//   1023    37       pack or zap on a shared table
//   1024    40       the new record of an append cannot be locked (osCode, flags 5, tries)
//   1025    39       a change or append on a read-only table
//   1026    31       a structure whose header or record would pass 65,535 bytes (create)
//   1027    32       warning, exclusive open: the file holds more records than the header counts
//   1028    32       warning at open: the file holds fewer records than the header counts (the
//                    file was cut); error when such an area is written to
//   1029    39       warning: a Visual FoxPro table with a structural CDX opened read-only, or
//                    writable under the ignore-CDX setting (its CDX is then stale)
//   1030    30       the version byte is one no driver here reads ("not a table of this driver")
// Last-error codes set here: 601 file size unknown, 620 no table in the area,
// 634 area driven by another driver, 1003 open failed, 1006 create failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/error.h"
#include "host/core/status.h"

namespace orb {
struct WorkArea;
}

namespace orb::driver {

inline constexpr std::uint16_t kErrOpenTable = 1001;
inline constexpr std::uint16_t kErrOpenMemo = 1002;
inline constexpr std::uint16_t kErrCreateTable = 1004;
inline constexpr std::uint16_t kErrCreateMemo = 1005;
inline constexpr std::uint16_t kErrRead = 1010;
inline constexpr std::uint16_t kErrWrite = 1011;
inline constexpr std::uint16_t kErrCorrupt = 1012;
inline constexpr std::uint16_t kErrDataType = 1020;
inline constexpr std::uint16_t kErrDataWidth = 1021;
inline constexpr std::uint16_t kErrUnlocked = 1022;
inline constexpr std::uint16_t kErrShared = 1023;
inline constexpr std::uint16_t kErrAppendLock = 1024;
inline constexpr std::uint16_t kErrReadOnly = 1025;
inline constexpr std::uint16_t kErrStructureLimit = 1026;
inline constexpr std::uint16_t kErrUncountedRecords = 1027;
inline constexpr std::uint16_t kErrMissingRecords = 1028;
inline constexpr std::uint16_t kErrCdxReadOnly = 1029;   // warning: Visual FoxPro table with a structural CDX
inline constexpr std::uint16_t kErrVersion = 1030;       // a version byte no driver here reads

inline constexpr std::uint16_t kLastSizeUnknown = 601;
inline constexpr std::uint16_t kLastNoTable = 620;
inline constexpr std::uint16_t kLastOtherDriver = 634;
inline constexpr std::uint16_t kLastOpenFailed = 1003;
inline constexpr std::uint16_t kLastCreateFailed = 1006;

// The driver-wide last-error code (read back by the host-callable error function).
std::uint16_t lastError();
void setLastError(std::uint16_t code);

// Raises an error through the area's raiseError (severity 2) and returns the
// handler's answer. The template is cleared after use, so nothing leaks into
// the next error.
std::uint16_t raiseError(WorkArea* area, std::uint16_t subCode, std::uint16_t genCode,
                         std::uint16_t osCode = 0, std::uint16_t flags = 0,
                         std::string_view fileName = {}, std::uint16_t tries = 0);

// Raises an error or warning with its own description (file name: the
// table's); returns the handler's answer.
std::uint16_t raiseDescribed(WorkArea* area, std::uint16_t severity, std::uint16_t subCode,
                             std::uint16_t genCode, std::string description, std::string_view fileName = {});

}  // namespace orb::driver

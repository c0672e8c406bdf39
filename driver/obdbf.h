// OBDBF, the DBF layer, as a driver of the host registry.
//
// registerDriver() does what the start-up procedure OBXDBFINI$ does: it
// registers "OBDBF" (type 255) with the library record below. On first use
// the host calls GETFUNCTABLE, which inherits the host's default table and
// writes OBDBF's own slots over it; the untouched copy of the host defaults
// is the super table, through which OBDBF calls inherited behaviour.
#pragma once

#include <cstdint>

#include "host/rdd/method_table.h"
#include "host/rdd/registry.h"
#include "host/core/status.h"

namespace orb::obdbf {

inline constexpr const char* kDriverName = "OBDBF";
inline constexpr std::uint16_t kDriverType = 255;
inline constexpr std::uint16_t kStructSize = 296;

// Registers OBDBF with the host registry; true when it is registered
// (calling it again is harmless).
bool registerDriver();

// The library's start-up entry (host/core/startup.h): registers OBDBF.
bool libraryStartup();

// GETFUNCTABLE: writes 74 to count; a null table returns 0 at once;
// otherwise fills the table through the host's inherit service.
ErrCode getFuncTable(std::uint16_t* count, MethodTable* table);

// OBDBF's own slots (the rest null).
const MethodTable& overrideTable();

// The host's default table as OBDBF inherited it (filled by GETFUNCTABLE;
// the host defaults until then).
const MethodTable& superTable();

// Exclusive use only: sets the record count from the file's length (after
// a crash left records past the header's count) and marks the header for
// writing at flush or close. Raises 1023 on a shared or read-only table.
ErrCode adoptFileRecordCount(WorkArea* a);

// Takes back the record an exclusive append added while it is still hot
// (none of its bytes written: a field put on it failed, say): the count goes
// back and the area to the phantom record. Shared appends write the blank
// record and the count at once, so there is nothing to take back: false
// then, and for a record that is not a hot append.
bool takeBackAppend(WorkArea* a);

// The library record published to the host.
const rdd::DriverLibrary& library();

}  // namespace orb::obdbf

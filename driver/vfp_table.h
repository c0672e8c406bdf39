// Visual FoxPro tables in the DBF layer: open, create, the structural CDX
// rule and autoincrement values (the byte layout is in vfp_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/rdd/workarea.h"

namespace orb::driver::vfp {

// Library settings for Visual FoxPro tables.
struct Settings {
  // Open tables with a structural CDX writable (the CDX then goes stale).
  bool ignoreCdx = false;
};
Settings& settings();

// The description of a refused version byte: "not a table of this driver:
// version byte 0xNN ...".
std::string versionRefusal(std::uint8_t version);

// Reads the descriptors of an open Visual FoxPro table (header read) into
// the host's fields and the area's layout; system fields are hidden. A
// damaged header (no end mark, backlink cut, unknown flags or type, a claimed
// null bit without _NullFlags) raises 1012 with the reason.
[[nodiscard]] ErrCode readDescriptors(WorkArea* a);

// After the header is read: a table with a structural CDX becomes read-only
// (warning 1028 says why) unless settings().ignoreCdx, when the warning
// says that the CDX is now stale.
ErrCode applyCdxRule(WorkArea* a);

// The version byte a new table with these fields gets: 0x32 with V or Q
// fields, else 0x31 with autoincrement fields, else `asked` (0x30 by default).
std::uint8_t versionFor(const std::vector<FieldInfo>& fields, std::uint8_t asked);

// Lays out a new table of the area's fields: out receives the descriptors
// (a _NullFlags field added when any field claims a bit), the end mark, the
// zeroed backlink and the end-of-file mark; the area gets its header length,
// record length, version byte, table flags and layout. False with the reason
// for a field the variant cannot hold or a header too long.
[[nodiscard]] bool buildHeader(WorkArea* a, std::uint8_t version, std::vector<std::uint8_t>& out,
                               std::string& why);

// A new record: each autoincrement field gets the descriptor's next value,
// and the descriptor's next value moves on by its step (written at once).
[[nodiscard]] ErrCode giveAutoIncrements(WorkArea* a);

}  // namespace orb::driver::vfp

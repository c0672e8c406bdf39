// DBT and FPT value access shared by their engine, pack and the checker.
#pragma once

#include <cstdint>
#include <string>


namespace orb {
struct WorkArea;
}

namespace orb::memo {

// The block number in a decimal memo field; 0 for blanks or anything that
// is not a number.
std::uint32_t decimalBlock(const std::uint8_t* field);
void writeDecimalBlock(std::uint8_t* field, std::uint32_t block);
// The block a DBT or FPT memo field of the area refers to, and setting it:
// decimal digits, or in a Visual FoxPro table a 4-byte little-endian
// number (0: no value).
std::uint32_t referenceBlock(const WorkArea* a, const std::uint8_t* field);
void writeReference(const WorkArea* a, std::uint8_t* field, std::uint32_t block);

// Reads the text whose run starts at `block` (block 0: no value, empty
// text). False when the run reaches past the end of the file (a DBT value:
// when no end mark comes before it).
bool legacyRead(WorkArea* a, std::uint32_t block, std::string& text);
// Reads the value a DBT or FPT memo field names into `text`: "" when the
// field is blank or the value sound, else what is damaged ("names block 9,
// past the end of the file", ...; `text` is then empty).
std::string legacyDamage(WorkArea* a, const std::uint8_t* field, std::string& text);
// The blocks the value at `block` is known to occupy, 0 when it has none.
std::uint32_t legacyRunBlocks(WorkArea* a, std::uint32_t block);

}  // namespace orb::memo

// The four name tables the generator draws its text fields from, and the
// state codes. Each table has a fixed entry count; the generator walks the
// tables with cursors, so the counts are part of what a seed produces.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orb::tblgen {

// Entry counts and the shortest and longest entry of each table. The counts
// decide which entry a given seed picks, so tables made by one build can be
// compared against another only while these stay the same.
inline constexpr std::size_t kFirstNameCount = 345;   // lengths 2..11
inline constexpr std::size_t kLastNameCount = 621;    // lengths 2..13
inline constexpr std::size_t kStreetNameCount = 463;  // lengths 6..21
inline constexpr std::size_t kCityNameCount = 411;    // lengths 3..16

std::span<const std::string_view> firstNames();
std::span<const std::string_view> lastNames();
std::span<const std::string_view> streetNames();
std::span<const std::string_view> cityNames();

// Fifty two-letter state codes, code j at characters 2j and 2j + 1.
inline constexpr std::string_view kStateCodes =
    "ILMACAWYKYLAIASDIDNDVANECTWVMEDEOHNHRIMDHIWIMINJAKOKFLALNMINMNTNMOWASCNCCOARORKSGAPAMSUTMTVTNVTXNYAZ";
inline constexpr std::size_t kStateCount = 50;
static_assert(kStateCodes.size() == 2 * kStateCount);

}  // namespace orb::tblgen

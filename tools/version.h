/*
 * Keeps the version string in one compile-time constant for includers.
 */
#pragma once
namespace orb::tool {
inline constexpr const char* kVersion = "0.1.0";
}

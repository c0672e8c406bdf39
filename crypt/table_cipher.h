// The table cipher: a byte-wise stream cipher over an 8-byte key.
//
// It enciphers the data bytes of DBF records (never the deletion byte, the
// header, memo or index files). The keystream restarts for every call, so
// every record is enciphered on its own and equal records give equal bytes.
//
// Key derivation: the password (first 8 characters, case kept) padded with
// zero bytes to 8 bytes is enciphered with itself as key; the 8 output bytes
// are the table key.
//
// Key hash:   h = 0; for i in 0..6: h = h*kKeyHashMultiplier + w(i) (mod 2^32),
//             w(i) = key[i] | key[i+1] << 8 (overlapping words); h |= 1.
// Keystream:  X = h with its 16-bit halves exchanged; k = h & 0xFFFF; j = 0.
//             per byte: use k; w = word(j); j = (j + 1) mod 7;
//                       X = X*kStateMultiplier (mod 2^32);
//                       k = ((X >> 16) | 1) + w (mod 2^16).
// Encipher:   c = ror8(p, k mod 8) + (k mod 256)        (mod 256)
// Decipher:   p = rol8(c - (k mod 256), k mod 8)
//
// This unit has no dependencies: the generator and the driver both link it,
// so the two can never disagree on the format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orb::crypt {

// persistent: part of the enciphered table format; changing either breaks
// every enciphered table already written.
inline constexpr std::uint16_t kKeyHashMultiplier = 0x9E37;      // H
inline constexpr std::uint32_t kStateMultiplier = 0x41C64E6Du;   // M, odd

using Key = std::array<std::uint8_t, 8>;

// The password's first 8 bytes, zero-padded, used as a key as it stands
// (the string functions' form).
Key rawKey(std::string_view password);

// The table key derived from a password (the form stored in a work area).
Key deriveKey(std::string_view password);

// n bytes from src to dst; src and dst may be the same buffer.
void encipher(const std::uint8_t* src, std::uint8_t* dst, const Key& key, std::size_t n);
void decipher(const std::uint8_t* src, std::uint8_t* dst, const Key& key, std::size_t n);

}  // namespace orb::crypt

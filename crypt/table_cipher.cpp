/*
 * Both directions walk one keystream that depends on the key alone, never on the data, so decipher
 * can retrace encipher and either can work in place. Key derivation also runs through encipher, so
 * changing the byte step changes derived keys too.
 */
#include "table_cipher.h"

namespace orb::crypt {
namespace {

std::uint16_t keyWord(const Key& key, unsigned i) {
  return static_cast<std::uint16_t>(key[i] | (key[i + 1] << 8));
}

std::uint32_t keyHash(const Key& key) {
  std::uint32_t h = 0;
  for (unsigned i = 0; i < 7; ++i) h = h * kKeyHashMultiplier + keyWord(key, i);
  // The set bit becomes bit 16 of the swapped state, and the odd multiplier then keeps that state
  // from reaching zero.
  return h | 1u;
}

// Walks the keystream, handing each key word k to op(byte index, k).
template <typename Op>
void runKeystream(const Key& key, std::size_t n, Op op) {
  const std::uint32_t h = keyHash(key);
  std::uint32_t x = (h << 16) | (h >> 16);
  std::uint16_t k = static_cast<std::uint16_t>(h & 0xFFFFu);
  unsigned j = 0;
  for (std::size_t i = 0; i < n; ++i) {
    op(i, k);
    const std::uint16_t w = keyWord(key, j);
    // Wraps after 6 because keyWord also reads key[j + 1].
    j = (j == 6) ? 0 : j + 1;
    x *= kStateMultiplier;
    k = static_cast<std::uint16_t>(((x >> 16) | 1u) + w);
  }
}

std::uint8_t ror8(std::uint8_t v, unsigned r) {
  r &= 7;
  return r ? static_cast<std::uint8_t>((v >> r) | (v << (8 - r))) : v;
}
std::uint8_t rol8(std::uint8_t v, unsigned r) {
  r &= 7;
  return r ? static_cast<std::uint8_t>((v << r) | (v >> (8 - r))) : v;
}

}  // namespace

Key rawKey(std::string_view password) {
  Key key{};
  for (std::size_t i = 0; i < password.size() && i < key.size(); ++i)
    key[i] = static_cast<std::uint8_t>(password[i]);
  return key;
}

Key deriveKey(std::string_view password) {
  const Key padded = rawKey(password);
  Key out{};
  // Needs a separate output, since the keystream reads padded while bytes are written.
  encipher(padded.data(), out.data(), padded, padded.size());
  return out;
}

void encipher(const std::uint8_t* src, std::uint8_t* dst, const Key& key, std::size_t n) {
  runKeystream(key, n, [&](std::size_t i, std::uint16_t k) {
    // With k = 9, 0x03 rotates to 0x81 and becomes 0x8A; decipher subtracts before rotating back.
    dst[i] = static_cast<std::uint8_t>(ror8(src[i], k & 7u) + (k & 0xFFu));
  });
}

void decipher(const std::uint8_t* src, std::uint8_t* dst, const Key& key, std::size_t n) {
  runKeystream(key, n, [&](std::size_t i, std::uint16_t k) {
    dst[i] = rol8(static_cast<std::uint8_t>(src[i] - (k & 0xFFu)), k & 7u);
  });
}

}  // namespace orb::crypt

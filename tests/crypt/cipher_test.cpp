#include "crypt/table_cipher.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orb::crypt {
namespace {

TEST(TableCipher, RoundTripsAndRestartsPerCall) {
  std::mt19937 rng(7);
  for (std::string pw : {"", "a", "Secret", "PassWord", "TooLongPassword"}) {
    const Key key = deriveKey(pw);
    std::vector<std::uint8_t> plain(300), enc(300), dec(300);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    encipher(plain.data(), enc.data(), key, plain.size());
    decipher(enc.data(), dec.data(), key, enc.size());
    EXPECT_EQ(plain, dec) << pw;
    // Same input, same output: the keystream starts afresh every call.
    std::vector<std::uint8_t> again(300);
    encipher(plain.data(), again.data(), key, plain.size());
    EXPECT_EQ(enc, again);
    // In place works too.
    std::vector<std::uint8_t> inplace = plain;
    encipher(inplace.data(), inplace.data(), key, inplace.size());
    EXPECT_EQ(enc, inplace);
  }
}

TEST(TableCipher, KeyDerivation) {
  // Only the first 8 characters count, and case matters.
  EXPECT_EQ(deriveKey("ABCDEFGH"), deriveKey("ABCDEFGHI"));
  EXPECT_NE(deriveKey("abcdefgh"), deriveKey("ABCDEFGH"));
  // The derived key is the zero-padded password enciphered with itself.
  Key raw = rawKey("Orb");
  EXPECT_EQ(raw[3], 0);
  Key expect{};
  encipher(raw.data(), expect.data(), raw, 8);
  EXPECT_EQ(deriveKey("Orb"), expect);
  EXPECT_NE(deriveKey("Orb"), rawKey("Orb"));
}

TEST(TableCipher, ChangesBytes) {
  const Key key = deriveKey("x");
  std::vector<std::uint8_t> plain(64, ' '), enc(64);
  encipher(plain.data(), enc.data(), key, plain.size());
  int same = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) same += plain[i] == enc[i];
  EXPECT_LT(same, 8);
}

}  // namespace
}  // namespace orb::crypt

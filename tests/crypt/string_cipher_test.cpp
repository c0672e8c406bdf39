#include "crypt/string_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace orb::crypt {
namespace {

// Known answers: the cipher constants are part of every enciphered table and
// string already written, so these bytes must never change.
TEST(TableCipherFormat, KnownAnswers) {
  EXPECT_EQ(deriveKey("ORB"), (Key{0x5D, 0xDF, 0xCA, 0x77, 0xCF, 0x77, 0x9D, 0x19}));
  EXPECT_EQ(encipherString("HELLO WORLD", rawKey("ORB")),
            std::string("\x4F\xAB\xCF\x0F\x6D\xB7\x57\xC0\x4A\x07\xCF", 11));
}

TEST(TableCipherFormat, PasswordsThatGiveTheSameKey) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"ABCDEFGH", "ABCDEFGHI", true},          // a 9th character does not count
      {"ABCDEFGH", "ABCDEFGHIJKLMNOP", true},  // nor any beyond it
      {"ABCDEFG", "ABCDEFGH", false},          // the 8th does
      {"ab", std::string("ab\0", 3), true},    // zero padding: trailing NULs add nothing
      {"ab", "ab ", false},                    // but a trailing blank does
      {"secret", "SECRET", false},             // case matters
      {"\xE9t\xE9", "\xC9T\xC9", false},       // high bytes are kept as they are
      {"", std::string(8, '\0'), true},        // empty is the all-zero password
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deriveKey(c.a) == deriveKey(c.b), c.same) << '"' << c.a << "\" / \"" << c.b << '"';
    EXPECT_EQ(rawKey(c.a) == rawKey(c.b), c.same) << c.a;
  }
}

TEST(StringCipher, KeyChoiceAndRoundTrip) {
  const Key area = deriveKey("tbl");
  // A password wins over the area's key and is used as it stands, so the
  // string key and the table key of one password differ.
  EXPECT_EQ(stringKey("tbl", &area), rawKey("tbl"));
  EXPECT_NE(stringKey("tbl", &area), area);
  EXPECT_EQ(stringKey("123456789", nullptr), rawKey("12345678"));
  EXPECT_EQ(stringKey(std::nullopt, &area), area);
  EXPECT_FALSE(stringKey(std::nullopt, nullptr).has_value());

  const std::string text = std::string("Name: Ann\0\xFF\x01 end", 17);
  for (const Key& key : {rawKey("tbl"), area, rawKey("")}) {
    const std::string enc = encipherString(text, key);
    EXPECT_EQ(enc.size(), text.size());
    EXPECT_NE(enc, text);
    EXPECT_EQ(decipherString(enc, key), text);
    // Each call starts the keystream afresh: a prefix enciphers to a prefix.
    EXPECT_EQ(encipherString(text.substr(0, 5), key), enc.substr(0, 5));
  }
  EXPECT_EQ(encipherString("", area), "");
  EXPECT_NE(decipherString(encipherString(text, rawKey("tbl")), area), text);
}

}  // namespace
}  // namespace orb::crypt

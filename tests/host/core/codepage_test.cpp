// Code pages: the language-driver bytes, names, and conversion both ways
// with replacement on output and a placed refusal on input.
#include <gtest/gtest.h>

#include "host/core/codepage.h"

namespace orb {
namespace {

TEST(CodePage, BytesAndNames) {
  const std::pair<int, std::uint8_t> written[] = {{437, 0x01},  {850, 0x02},  {852, 0x1F},  {865, 0x08},
                                                  {866, 0x26},  {1250, 0xC8}, {1251, 0xC9}, {1252, 0x03},
                                                  {1253, 0xCB}, {1254, 0xCA}};
  for (const auto& [cp, byte] : written) {
    EXPECT_EQ(byteOfCodePage(cp), byte) << cp;
    EXPECT_EQ(codePageOfByte(byte), cp) << cp;
  }
  EXPECT_EQ(codePageOfByte(0x64), 852);
  EXPECT_EQ(codePageOfByte(0x57), 1252);
  EXPECT_EQ(codePageOfByte(0x00), 0);
  EXPECT_EQ(codePageOfByte(0x7E), 0);
  EXPECT_EQ(byteOfCodePage(1255), 0);
  for (const char* name : {"1252", "cp1252", "CP1252", "windows-1252"}) EXPECT_EQ(parseCodePage(name), 1252) << name;
  for (const char* name : {"", "cp", "9999", "utf-8", "12a"}) EXPECT_EQ(parseCodePage(name), 0) << name;
}

TEST(CodePage, ConversionBothWays) {
  TextConverter cp437(437);
  ASSERT_TRUE(cp437.ok());
  EXPECT_EQ(cp437.toUtf8("M\x81ller"), "Müller");
  std::string bytes;
  ASSERT_TRUE(cp437.fromUtf8("Müller", bytes));
  EXPECT_EQ(bytes, "M\x81ller");
  std::size_t bad = 99;
  EXPECT_FALSE(cp437.fromUtf8("ab€", bytes, &bad));
  EXPECT_EQ(bad, 2u);
  // A byte without a mapping becomes U+FFFD on output.
  TextConverter cp1252(1252);
  EXPECT_EQ(cp1252.toUtf8("a\x81z"), "a\xEF\xBF\xBDz");
  // No code page: UTF-8 passes, other bytes are replaced; input must be UTF-8.
  TextConverter none(0);
  EXPECT_EQ(none.toUtf8("\xC3\xA9\xFF"), "\xC3\xA9\xEF\xBF\xBD");
  EXPECT_FALSE(none.fromUtf8("a\xC0\x80", bytes, &bad));  // an overlong form
  EXPECT_EQ(bad, 1u);
  EXPECT_FALSE(isUtf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_TRUE(isUtf8("\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace orb

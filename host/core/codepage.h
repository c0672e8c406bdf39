// Code pages of tables and the conversion of their text to and from UTF-8.
//
// Inside the engine text stays bytes, exactly as the table holds them. Only
// the edges that meet people (the command line) convert: from the table's
// code page to UTF-8 on output, from UTF-8 to the code page on input.
//
// The code page of a table is named by its language-driver byte, header
// byte 29 (persistent: the values below are the ones other DBF programs
// write and read; changing one makes tables unreadable to them):
//
//   byte  code page            byte  code page
//   0x01  437 (DOS US)         0x26  866 (DOS Russian)
//   0x02  850 (DOS Latin-1)    0xC8  1250 (Windows Central European)
//   0x03  1252 (Windows Latin) 0xC9  1251 (Windows Cyrillic)
//   0x08  865 (DOS Nordic)     0xCB  1253 (Windows Greek)
//   0x1F  852 (DOS Latin-2)    0xCA  1254 (Windows Turkish)
//
// Reading also takes the byte other programs use for some of them: 0x64
// (852), 0x65 (866), 0x66 (865), 0x57, 0x58 and 0x59 (1252). Byte 0 is a
// table that declares no code page: its text passes through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orb {

inline constexpr std::size_t kHdrLanguageDriver = 29;

// The code page number of a language-driver byte; 0 when the byte names
// none we know (0 included).
int codePageOfByte(std::uint8_t languageDriver);
// The byte written for a code page; 0 when the code page is not one of ours.
std::uint8_t byteOfCodePage(int codePage);
// A code page from its user-facing name: "437", "cp437", "CP1252",
// "windows-1252"; 0 when not one of ours.
int parseCodePage(std::string_view name);
// The code pages known, for help texts: "437, 850, ...".
std::string knownCodePages();

// Converts between one code page and UTF-8. Code page 0 is the identity.
class TextConverter {
 public:
  explicit TextConverter(int codePage);
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  int codePage() const { return codePage_; }
  // False when the system has no conversion for the code page.
  bool ok() const;

  // Table bytes to UTF-8. A byte without a mapping becomes U+FFFD; so does,
  // for code page 0, a byte sequence that is not UTF-8.
  std::string toUtf8(std::string_view bytes) const;
  // UTF-8 to table bytes. False when the text is not UTF-8 or holds a
  // character the code page has not; *badAt is then the byte offset of the
  // first such character in `utf8`.
  [[nodiscard]] bool fromUtf8(std::string_view utf8, std::string& out, std::size_t* badAt = nullptr) const;

 private:
  struct Handles;
  int codePage_;
  std::unique_ptr<Handles> handles_;
};

// True when `s` is well-formed UTF-8; *badAt is the first offset that is not.
bool isUtf8(std::string_view s, std::size_t* badAt = nullptr);

}  // namespace orb

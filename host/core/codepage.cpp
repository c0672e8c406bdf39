/*
 * Turns table bytes into UTF-8 and back with iconv, and translates between code page numbers,
 * header bytes and user-typed names through one shared table. TextConverter opens a descriptor for
 * each direction when built and reuses both, running them through convert(). Towards UTF-8, bytes
 * without a mapping are replaced; towards a code page, the text is refused and the offset of the
 * trouble reported.
 */
#include "host/core/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "host/core/text.h"

namespace orb {
namespace {

struct CodePageEntry {
  int codePage;
  std::uint8_t byte;     // written; read too
  const char* iconvName;
};

const CodePageEntry kCodePages[] = {
    {437, 0x01, "CP437"},   {850, 0x02, "CP850"},   {852, 0x1F, "CP852"},   {865, 0x08, "CP865"},
    {866, 0x26, "CP866"},   {1250, 0xC8, "CP1250"}, {1251, 0xC9, "CP1251"}, {1252, 0x03, "CP1252"},
    {1253, 0xCB, "CP1253"}, {1254, 0xCA, "CP1254"},
};

// Bytes other programs write for some of the same code pages: read only.
const std::pair<std::uint8_t, int> kAlsoRead[] = {{0x64, 852}, {0x65, 866}, {0x66, 865},
                                                 {0x57, 1252}, {0x58, 1252}, {0x59, 1252}};

const CodePageEntry* entryOf(int codePage) {
  for (const auto& e : kCodePages)
    if (e.codePage == codePage) return &e;
  return nullptr;
}

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // Takes the payload bits of the lead byte; each following byte adds six more. C3 A9 gives 3,
  // then 3 * 64 + 0x29 = 0xE9. C0 AF gives 0x2F, which fits in one byte and is refused below as
  // overlong.
  std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// One iconv conversion over a whole text. `replace`: a sequence without a
// mapping becomes U+FFFD (output towards UTF-8 only) instead of failing.
bool convert(iconv_t cd, std::string_view in, std::string& out, bool replace, std::size_t* badAt) {
  // The descriptor keeps state between calls, so the call with null pointers puts it back to its
  // start. Two conversions on one converter must therefore not overlap.
  out.clear();
  (void)iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    const std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: the character at src has no mapping (or is cut).
    if (!replace) {
      if (badAt) *badAt = static_cast<std::size_t>(src - in.data());
      return false;
    }
    out += kReplacement;
    // Skips one byte, not a whole sequence, so the loop moves on and later valid text is still
    // converted.
    ++src;
    --srcLeft;
  }
  return true;
}

}  // namespace

int codePageOfByte(std::uint8_t languageDriver) {
  if (languageDriver == 0) return 0;
  for (const auto& e : kCodePages)
    if (e.byte == languageDriver) return e.codePage;
  // Tried only after the table's own bytes. 0x57 reads as 1252, but byteOfCodePage(1252) gives
  // 0x03.
  for (const auto& [b, cp] : kAlsoRead)
    if (b == languageDriver) return cp;
  return 0;
}

std::uint8_t byteOfCodePage(int codePage) {
  const CodePageEntry* e = entryOf(codePage);
  return e ? e->byte : 0;
}

int parseCodePage(std::string_view name) {
  std::string u = upper(name);
  for (const char* prefix : {"CP", "WINDOWS-", "IBM"})
    if (u.rfind(prefix, 0) == 0) {
      u.erase(0, std::strlen(prefix));
      break;
    }
  // A limit of five digits keeps std::stoi() in range. "windows-1252" arrives here as "1252", and
  // a bare "CP" as empty, which gives 0.
  if (u.empty() || u.size() > 5 || u.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int cp = std::stoi(u);
  return entryOf(cp) ? cp : 0;
}

std::string knownCodePages() {
  std::string s;
  for (const auto& e : kCodePages) s += (s.empty() ? "" : ", ") + std::to_string(e.codePage);
  return s;
}

bool isUtf8(std::string_view s, std::size_t* badAt) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      if (badAt) *badAt = i;
      return false;
    }
    i += n;
  }
  return true;
}

// The value -1 is how iconv_open() reports failure, so the destructor closes just the descriptors
// that were opened.
struct TextConverter::Handles {
  iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
  iconv_t fromUtf8 = reinterpret_cast<iconv_t>(-1);
  ~Handles() {
    if (toUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8);
    if (fromUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8);
  }
};

TextConverter::TextConverter(int codePage) : codePage_(codePage), handles_(std::make_unique<Handles>()) {
  const CodePageEntry* e = entryOf(codePage);
  if (!e) return;
  handles_->toUtf8 = iconv_open("UTF-8", e->iconvName);
  handles_->fromUtf8 = iconv_open(e->iconvName, "UTF-8");
}

// Defined here because unique_ptr needs the complete Handles type to delete it.
TextConverter::~TextConverter() = default;

bool TextConverter::ok() const {
  // Code page 0 has no table entry and so no descriptors, yet it needs none.
  if (codePage_ == 0) return true;
  return handles_->toUtf8 != reinterpret_cast<iconv_t>(-1) && handles_->fromUtf8 != reinterpret_cast<iconv_t>(-1);
}

std::string TextConverter::toUtf8(std::string_view bytes) const {
  std::string out;
  if (codePage_ == 0 || !ok()) {
    // Valid UTF-8 passes; any other byte is shown as the replacement.
    for (std::size_t i = 0; i < bytes.size();) {
      const std::size_t n = utf8Length(bytes, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(bytes.substr(i, n));
        i += n;
      }
    }
    return out;
  }
  (void)convert(handles_->toUtf8, bytes, out, true, nullptr);
  return out;
}

bool TextConverter::fromUtf8(std::string_view utf8, std::string& out, std::size_t* badAt) const {
  if (!isUtf8(utf8, badAt)) return false;
  if (codePage_ == 0) {
    out.assign(utf8);
    return true;
  }
  if (!ok()) {
    if (badAt) *badAt = 0;
    return false;
  }
  // Converting "aé€" to 437, a takes offset 0 and é offsets 1 and 2; the euro sign, which 437
  // lacks, sets *badAt to 3. `out` then holds the part converted so far.
  return convert(handles_->fromUtf8, utf8, out, false, badAt);
}

}  // namespace orb

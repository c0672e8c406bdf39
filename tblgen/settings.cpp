/*
 * Reads the command line into Settings and derives the memo layout, version byte and memo file
 * name from it. Options are applied from left to right, so a later one replaces an earlier one of
 * its kind. The derived values are computed on each call from the current fields, and the memo
 * format and block size have to be set together for them to agree.
 */
#include "tblgen/settings.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>

namespace orb::tblgen {
namespace {

// The value of the leading decimal digits of s (0 when there are none),
// held at the largest 32-bit value instead of wrapping.
std::uint32_t leadingNumber(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps v small enough that the next multiplication can't overflow
    // 64 bits. 4294967296 is held at 4294967295.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(v);
}

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for negative char values other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The block size of a /mF or /mS option (in upper case): from the fifth
// character on when the option is longer than three characters (the fourth,
// normally ":", is skipped), else the default. 0 means out of range.
std::uint32_t memoBlockSizeOf(std::string_view opt) {
  std::uint32_t size = kDefaultMemoBlockSize;
  if (opt.size() > 3) size = leadingNumber(opt.substr(std::min<std::size_t>(4, opt.size())));
  if (size < kMinMemoBlockSize || size > kMaxMemoBlockSize) return 0;
  // Rounds up to a multiple of 16, so 100 becomes 112. The range was checked first, and since 1024
  // is itself a multiple the result stays within it.
  return (size + 15) / 16 * 16;
}

}  // namespace

// Small blocks are combined into runs of 48 bytes (3 * 16) or 64 bytes (2 * 32); sizes from 48 up
// use a single block.
std::uint32_t Settings::blocksPerRecord() const {
  if (memoFormat == MemoFormat::kFpt || memoFormat == MemoFormat::kObt) {
    if (memoBlockSize == 16) return 3;
    if (memoBlockSize == 32) return 2;
  }
  return 1;
}

std::uint32_t Settings::headerBlocks() const {
  // Also keeps a block size of 0, the value before a memo option is read, out of the division.
  if (memoBlockSize == 0 || memoBlockSize >= 512) return 1;
  // For 48-byte blocks this is 559 / 48 = 11, making a header of 528 bytes.
  return (512 + memoBlockSize - 1) / memoBlockSize;
}

std::uint32_t Settings::memoHeaderBytes() const {
  switch (memoFormat) {
    case MemoFormat::kNone: return 0;
    case MemoFormat::kDbt: return kDbtHeaderSize;
    case MemoFormat::kFpt:
    case MemoFormat::kObt: return memoBlockSize * headerBlocks();
  }
  return 0;
}

// Blocks are counted from the start of the file, header included, so 64-byte blocks put record 1
// at block 8.
std::uint32_t Settings::firstMemoBlock() const {
  return memoFormat == MemoFormat::kDbt ? 1 : headerBlocks();
}

std::uint8_t Settings::versionByte() const {
  switch (memoFormat) {
    case MemoFormat::kNone: return encipher ? kVersionEnciphered : kVersionPlain;
    case MemoFormat::kDbt: return encipher ? kVersionDbtEnciphered : kVersionDbt;
    case MemoFormat::kFpt: return encipher ? kVersionFptEnciphered : kVersionFpt;
    case MemoFormat::kObt: return encipher ? kVersionObtEnciphered : kVersionObt;
  }
  return kVersionPlain;
}

std::string Settings::memoFileName() const {
  const char* ext = nullptr;
  switch (memoFormat) {
    case MemoFormat::kNone: return {};
    case MemoFormat::kDbt: ext = "DBT"; break;
    case MemoFormat::kFpt: ext = "FPT"; break;
    case MemoFormat::kObt: ext = "OBT"; break;
  }
  // The first dot counts, not the last: "A.B.DBF" with an FPT memo gives "A.FPT".
  const std::size_t dot = dataFileName.find('.');
  std::string name = dot == std::string::npos ? dataFileName + "." : dataFileName.substr(0, dot + 1);
  return name + ext;
}

ParseOutcome parseCommandLine(int argc, const char* const* argv, Settings& out) {
  // An empty first argument also ends here, as its first character is the terminating zero.
  if (argc < 2 || !std::isdigit(static_cast<unsigned char>(argv[1][0]))) return ParseOutcome::kUsage;
  out.recordCount = leadingNumber(argv[1]);

  for (int i = 2; i < argc; ++i) {
    const std::string_view typed = argv[i];
    // Options are matched in upper case, while typed keeps the original case for the password.
    const std::string opt = upper(typed);
    if (opt.size() < 2 || opt[0] != '/') continue;
    switch (opt[1]) {
      case 'D': {
        const std::uint32_t n = leadingNumber(std::string_view(opt).substr(2));
        // A missing or out-of-range number gives 2, so "/d" and "/d7" are alike; 0 remains only
        // when no /d is given.
        out.salaryDecimals = (n >= 1 && n <= 4) ? n : 2;
        break;
      }
      case 'E':
        out.encipher = true;
        out.password = std::string(typed.substr(2, 8));
        out.key = crypt::deriveKey(out.password);
        break;
      case 'F':
        // Taken from the upper-case text: "/fbogus" creates BOGUS.DBF.
        out.dataFileName = opt.substr(2);
        if (out.dataFileName.find('.') == std::string::npos) out.dataFileName += ".DBF";
        break;
      case 'M': {
        const char kind = opt.size() > 2 ? opt[2] : '\0';
        if (kind == 'F' || kind == 'S') {
          const std::uint32_t size = memoBlockSizeOf(opt);
          // Returns before the format and size are stored, so an earlier memo option's values stay
          // in out.
          if (size == 0) return ParseOutcome::kBadMemoBlockSize;
          out.memoFormat = kind == 'F' ? MemoFormat::kFpt : MemoFormat::kObt;
          out.memoBlockSize = size;
        } else {
          // Any other letter, or none, selects DBT with its fixed block size.
          out.memoFormat = MemoFormat::kDbt;
          out.memoBlockSize = kDbtBlockSize;
        }
        break;
      }
      default:
        break;
    }
  }
  return ParseOutcome::kOk;
}

}  // namespace orb::tblgen

// The run settings, fixed by the command line before any file is created,
// and the sizes derived from them.
#pragma once

#include <cstdint>
#include <string>

#include "crypt/table_cipher.h"
#include "tblgen/table_format.h"

namespace orb::tblgen {

struct Settings {
  std::uint32_t recordCount = 0;
  unsigned salaryDecimals = 0;           // 0, or 1 to 4
  std::string dataFileName = "TEST.DBF";
  MemoFormat memoFormat = MemoFormat::kNone;
  std::uint32_t memoBlockSize = 0;       // set with the memo format
  bool encipher = false;
  std::string password;                  // as typed, at most 8 characters
  crypt::Key key{};                      // derived from password when /e is read

  bool hasMemo() const { return memoFormat != MemoFormat::kNone; }
  std::uint16_t recordLength() const { return hasMemo() ? kRecordLengthMemo : kRecordLengthPlain; }
  // Consecutive memo blocks per record: 3 for 16-byte blocks, 2 for 32, else 1.
  std::uint32_t blocksPerRecord() const;
  // Blocks the FPT or OBT header takes: ceil(512 / block size), at least 1.
  std::uint32_t headerBlocks() const;
  // Bytes of the memo file header (0 without a memo file).
  std::uint32_t memoHeaderBytes() const;
  // Block number of record 1's memo run.
  std::uint32_t firstMemoBlock() const;
  std::uint8_t versionByte() const;
  // The data file name up to its first "." (or the whole name and a "."),
  // then the memo extension. Empty without a memo file.
  std::string memoFileName() const;
};

enum class ParseOutcome {
  kOk,
  kUsage,             // no record count: show the usage text
  kBadMemoBlockSize,  // a /mF or /mS size outside 16..1024
};

// Reads the record count (args[1]) and applies the options after it from
// left to right. Arguments that are not options, and unknown options, are
// ignored. On kBadMemoBlockSize the options before the bad one are applied.
[[nodiscard]] ParseOutcome parseCommandLine(int argc, const char* const* argv, Settings& out);

}  // namespace orb::tblgen

// The dictionary line reader: a file read in chunks of 1024 bytes into a
// 2050-byte buffer and cut at CR LF.
//
// Invariants: the buffer holds `fill` bytes, of which those from `pos` are
// unread; a line must fit the buffer together with the chunk that finishes
// it, so lines of up to 1022 characters are always read whole and a line
// that still has no CR LF once it starts at the front of the buffer ends
// the reading. A Ctrl-Z (0x1A) ends the file. An enciphered file (first
// byte 0xFF) is deciphered chunk by chunk, each chunk on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "crypt/table_cipher.h"

namespace orb::services {

class IniReader {
 public:
  static constexpr std::uint32_t kChunk = 1024;
  static constexpr std::uint32_t kBufferSize = 2050;

  // Reads up to n bytes at a file offset; returns the count, <= 0 at the end.
  using Source = std::function<std::int64_t(std::uint64_t offset, std::uint8_t* dst, std::uint32_t n)>;

  // Reads the first chunk; `key` deciphers an enciphered file.
  IniReader(Source source, const crypt::Key& key);

  bool enciphered() const { return enciphered_; }
  // The next line without its CR LF; nullopt when the file is exhausted, at
  // a Ctrl-Z, or when a line does not fit the buffer. Stays exhausted.
  std::optional<std::string> nextLine();

 private:
  // Appends the next chunk at `fill_`; false at the end of the file.
  bool readChunk();

  Source source_;
  crypt::Key key_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::uint32_t pos_ = 0, fill_ = 0;
  std::uint64_t offset_ = 0;  // file offset of the next chunk
  bool enciphered_ = false;
  bool atEnd_ = false;        // the file has no more bytes
  bool ended_ = false;        // nothing more will be returned
};

}  // namespace orb::services

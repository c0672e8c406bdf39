#include "services/ini_reader.h"

#include <algorithm>
#include <cstring>

namespace orb::services {
namespace {
constexpr std::uint8_t kEncipheredMark = 0xFF;
constexpr std::uint8_t kCtrlZ = 0x1A;
}  // namespace

IniReader::IniReader(Source source, const crypt::Key& key) : source_(std::move(source)), key_(key) {
  if (!readChunk()) return;
  if (buffer_[0] == kEncipheredMark) {
    enciphered_ = true;
    fill_ = 0;
    offset_ = 1;
    atEnd_ = false;
    (void)readChunk();
  }
}

bool IniReader::readChunk() {
  if (atEnd_ || fill_ + kChunk > kBufferSize) return false;
  const std::int64_t n = source_(offset_, buffer_.data() + fill_, kChunk);
  if (n <= 0) {
    atEnd_ = true;
    return false;
  }
  const auto got = static_cast<std::uint32_t>(std::min<std::int64_t>(n, kChunk));
  if (enciphered_) crypt::decipher(buffer_.data() + fill_, buffer_.data() + fill_, key_, got);
  fill_ += got;
  offset_ += got;
  if (got < kChunk) atEnd_ = true;
  return true;
}

std::optional<std::string> IniReader::nextLine() {
  if (ended_) return std::nullopt;
  if (pos_ >= fill_) {
    pos_ = fill_ = 0;
    if (!readChunk()) {
      ended_ = true;
      return std::nullopt;
    }
  }
  for (;;) {
    for (std::uint32_t i = pos_; i < fill_; ++i) {
      if (buffer_[i] == kCtrlZ) {
        ended_ = true;
        return std::nullopt;
      }
      if (buffer_[i] == '\r' && i + 1 < fill_ && buffer_[i + 1] == '\n') {
        std::string line(reinterpret_cast<const char*>(buffer_.data()) + pos_, i - pos_);
        pos_ = i + 2;
        return line;
      }
    }
    // No CR LF after pos_: keep the unread bytes at the front and read on.
    const bool startedAtFront = pos_ == 0;
    std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
    fill_ -= pos_;
    pos_ = 0;
    // A line that began at the front, or that leaves no room for another
    // chunk, does not fit; it is still the last line when the file ends
    // with it.
    const bool more = readChunk();
    if (!more || startedAtFront) {
      ended_ = true;
      if (more || !atEnd_ || fill_ == 0) return std::nullopt;
      std::string line(reinterpret_cast<const char*>(buffer_.data()), fill_);
      pos_ = fill_;
      return line;
    }
  }
}

}  // namespace orb::services

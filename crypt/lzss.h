// The LZSS coder: a 2048-byte sliding window, matches of 3 to 18 bytes found
// through a binary search tree over the window, one flag bit per item.
//
// Code stream: a sequence of groups. A group is a flag byte followed by up
// to eight items; flag bit i (from bit 0 up) describes item i:
//
//   bit 1   literal   1 byte, copied to the output
//   bit 0   match     2 bytes b0 b1:
//                       position p = b0 | (b1 & 0xF0) << 4   (taken mod 2048)
//                       length     = (b1 & 0x0F) + 3          (3..18)
//
// Both sides keep the same window: positions 0..2029 start as spaces (the
// rest as zero bytes) and coding starts at position 2030; every output byte is written into the
// window at the current position, which then advances modulo 2048. A match
// copies `length` bytes from window positions p, p+1, ... (mod 2048), so it
// may overlap the bytes it is producing. Only the last group may hold fewer
// than eight items; the stream simply ends with its last item.
//
// Worked example: 18 spaces code to 00 DC 7F: flag 0 (one match), position
// 0x7DC = 2012 in the space-filled window, length 15 + 3 = 18.
//
// The encoder is deterministic: the same input always gives the same code
// (ties between equally long matches keep the one found first).
//
// Expansion grows data by at most 8 × 18 / 17 ≈ 8.5 times, so any input,
// however damaged, decodes in bounded time; the decoders below also stop at
// a caller's output limit and never write past it.
//
// This library depends on nothing but the standard library; it never
// touches files itself (see compressed_file.h for the file form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace orb::lzss {

// persistent: the parameters of the code stream; changing any of them makes
// every compressed file already written unreadable.
inline constexpr std::size_t kWindowSize = 2048;  // N, positions are 11 bits
inline constexpr std::size_t kMaxMatch = 18;      // F
inline constexpr std::size_t kThreshold = 2;      // matches this long or shorter go as literals
inline constexpr std::size_t kStartPosition = kWindowSize - kMaxMatch;  // 2030
inline constexpr std::uint8_t kWindowFill = 0x20;

// Input is read and output written in pieces of this size.
inline constexpr std::size_t kChunkBytes = 1024;

// Worst case of the code for n input bytes: every item a literal, one flag
// byte per eight of them.
constexpr std::size_t maxCodeSize(std::size_t n) { return n + (n + 7) / 8; }

enum class Status : std::uint16_t {
  kOk = 0,
  kReadError,     // the source reported a read failure
  kWriteError,    // the sink refused a write
  kTargetFull,    // the output did not fit the caller's limit; it holds the first part
  kDamaged,       // code ended inside an item, or its size prefix disagrees with it
  kSourceOpen,    // the source file could not be opened
  kTargetCreate,  // the target file could not be created
  kTooLarge,      // the source is too large for the 32-bit size prefix
  kNoMemory,      // the working storage could not be allocated
};

// Where the coder reads from. read() returns the number of bytes placed in
// buf (1..n), 0 at the end of the data, or -1 on a read failure.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::int64_t read(std::uint8_t* buf, std::size_t n) = 0;
};

// Where the coder writes to. write() returns false when the bytes could not
// all be written.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(const std::uint8_t* buf, std::size_t n) = 0;
};

struct Result {
  Status status = Status::kOk;
  std::uint64_t bytesIn = 0;   // bytes taken from the source
  std::uint64_t bytesOut = 0;  // bytes handed to the sink
};

// Codes everything the source holds. bytesOut is the code size (0 for an
// empty source).
[[nodiscard]] Result encode(ByteSource& source, ByteSink& sink);

// Expands a code stream. At most `limit` bytes are written; code left over
// once the limit is reached gives kTargetFull. A stream that ends inside a
// match item gives kDamaged (the bytes before it have been written).
[[nodiscard]] Result decode(ByteSource& source, ByteSink& sink,
                            std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// The string forms: n bytes of src into at most `capacity` bytes of dst.
// bytesOut is the number of bytes written to dst; with kTargetFull dst holds
// the first `capacity` bytes of the full result.
[[nodiscard]] Result compressBytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t capacity);
[[nodiscard]] Result expandBytes(const std::uint8_t* code, std::size_t n, std::uint8_t* dst, std::size_t capacity);

}  // namespace orb::lzss

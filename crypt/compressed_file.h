// Compressed files: a whole file coded with the LZSS coder (lzss.h) behind
// the size of the original.
//
//   offset  size  meaning
//   0       4     size of the uncompressed file in bytes, 32-bit little-endian
//   4       rest  the LZSS code stream
//
// Worked example: a file of 18 spaces becomes 12 00 00 00 00 DC 7F (size 18,
// then one group: flag 0 and one match of 18 from window position 2012).
// An empty file becomes the 4-byte size 0 alone.
//
// The routines reach files only through a FileAccess the caller supplies, so
// this library needs no file layer of its own; a program passes one built
// on its file services, a test one that fails where it wants.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "crypt/lzss.h"

namespace orb::lzss {

// persistent: the size prefix in front of the code stream.
inline constexpr std::size_t kSizePrefixBytes = 4;

// A file being written. finish() cuts the file at the current end, makes it
// the target and closes it; false when that fails. A target that is not
// finished (a failed run) is dropped when destroyed: the file system then
// has the old file under the target's name, if it had one.
class TargetFile : public ByteSink {
 public:
  virtual bool finish() = 0;
};

// A file being read; the destructor closes it.
class SourceFile : public ByteSource {
 public:
  virtual std::uint64_t size() const = 0;  // its length when it was opened
};

class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // Opens an existing file for reading without denying others anything;
  // nullptr when it cannot be opened.
  virtual std::unique_ptr<SourceFile> openSource(std::string_view name) = 0;
  // Creates a file or cuts an existing one to zero; nullptr on failure.
  virtual std::unique_ptr<TargetFile> createTarget(std::string_view name) = 0;
};

struct FileResult {
  Status status = Status::kOk;
  std::uint64_t codeBytes = 0;      // code stream bytes written or read (the prefix not counted)
  std::uint64_t expandedBytes = 0;  // uncompressed bytes read or written
};

// The source is open while the target is created, so a FileAccess must
// refuse to create a file that is open (the host's file door does, by its
// sharing rules): otherwise naming one file twice would cut the source.
//
// Compresses `source` into `target` (created or overwritten). Succeeds (kOk)
// for an empty source too, whose target then holds only the size 0; a
// caller that counts an empty source as a failure looks at codeBytes. A
// source of 4 GiB or more is refused (kTooLarge) before the target is made:
// its size would not fit the prefix.
[[nodiscard]] FileResult compressFile(FileAccess& files, std::string_view source, std::string_view target);

// Expands a compressed file into `target`. Writes at most as many bytes as
// the size prefix declares; a code stream that gives fewer or more than that,
// or a file shorter than the prefix, is kDamaged (the target then holds what
// was expanded, up to the declared size).
[[nodiscard]] FileResult expandFile(FileAccess& files, std::string_view compressed, std::string_view target);

}  // namespace orb::lzss

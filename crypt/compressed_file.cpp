#include "crypt/compressed_file.h"

namespace orb::lzss {
namespace {

// First size that four prefix bytes cannot hold: 4294967295 still passes, 4294967296 is refused.
constexpr std::uint64_t kPrefixLimit = std::uint64_t{1} << 32;

// Reads exactly n bytes unless the source ends or fails first.
std::int64_t readFully(ByteSource& source, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // A read may give fewer bytes than asked for, so only 0 counts as the end; the caller sees it
    // as a short count.
    const std::int64_t part = source.read(buf + got, n - got);
    if (part < 0) return -1;
    if (part == 0) break;
    got += static_cast<std::size_t>(part);
  }
  return static_cast<std::int64_t>(got);
}

}  // namespace

FileResult compressFile(FileAccess& files, std::string_view source, std::string_view target) {
  std::unique_ptr<SourceFile> in = files.openSource(source);
  if (!in) return FileResult{Status::kSourceOpen};
  const std::uint64_t size = in->size();
  if (size >= kPrefixLimit) return FileResult{Status::kTooLarge};
  std::unique_ptr<TargetFile> out = files.createTarget(target);
  if (!out) return FileResult{Status::kTargetCreate};

  const std::uint8_t prefix[kSizePrefixBytes] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                                 static_cast<std::uint8_t>(size >> 16),
                                                 static_cast<std::uint8_t>(size >> 24)};
  if (!out->write(prefix, sizeof prefix)) return FileResult{Status::kWriteError};
  const Result coded = encode(*in, *out);
  FileResult result{coded.status, coded.bytesOut, coded.bytesIn};
  // The file grew or shrank while it was read: the prefix no longer tells
  // the truth, and the target would expand as damaged.
  if (result.status == Status::kOk && coded.bytesIn != size) result.status = Status::kReadError;
  // A target that failed is not finished: it is dropped.
  if (result.status == Status::kOk && !out->finish()) result.status = Status::kWriteError;
  return result;
}

FileResult expandFile(FileAccess& files, std::string_view compressed, std::string_view target) {
  std::unique_ptr<SourceFile> in = files.openSource(compressed);
  if (!in) return FileResult{Status::kSourceOpen};
  std::unique_ptr<TargetFile> out = files.createTarget(target);
  if (!out) return FileResult{Status::kTargetCreate};

  std::uint8_t prefix[kSizePrefixBytes];
  const std::int64_t got = readFully(*in, prefix, sizeof prefix);
  FileResult result;
  if (got < 0) {
    result.status = Status::kReadError;
  } else if (got < static_cast<std::int64_t>(sizeof prefix)) {
    result.status = Status::kDamaged;
  } else {
    const std::uint64_t declared = prefix[0] | (std::uint64_t{prefix[1]} << 8) | (std::uint64_t{prefix[2]} << 16) |
                                   (std::uint64_t{prefix[3]} << 24);
    const Result expanded = decode(*in, *out, declared);
    result = FileResult{expanded.status, expanded.bytesIn, expanded.bytesOut};
    if (result.status == Status::kTargetFull ||
        (result.status == Status::kOk && expanded.bytesOut != declared))
      result.status = Status::kDamaged;
  }
  // A damaged file's target holds what was expanded; one whose reading or
  // writing failed is not finished: it is dropped.
  if (result.status == Status::kOk || result.status == Status::kDamaged)
    if (!out->finish() && result.status == Status::kOk) result.status = Status::kWriteError;
  return result;
}

}  // namespace orb::lzss

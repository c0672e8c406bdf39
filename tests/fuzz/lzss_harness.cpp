/*
 * Takes the input first as a whole compressed file and then as a bare code string, and counts each
 * broken rule. For the file pass, OneFile stands in for the file system: expandFile reads from the
 * input and writes to a vector in memory. That output is then compressed and expanded again, which
 * must give the same bytes. The second pass expands straight into guarded buffers of several sizes
 * and uses nothing from the first.
 */
#include "lzss_harness.h"

#include <algorithm>
#include <vector>

#include "crypt/compressed_file.h"

namespace orb::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kGuard = 0xC3;
// These bytes follow the target's capacity; a change in one of them shows a write past the end.
constexpr std::size_t kGuardBytes = 16;

// At most 18 output bytes per 2 code bytes, whatever the code says.
std::uint64_t expansionBound(std::size_t codeBytes) { return std::uint64_t{codeBytes} * 9; }

// One compressed file in memory; the target is collected in `out`.
class OneFile : public lzss::FileAccess {
 public:
  // The bytes are borrowed and must outlive the object and the sources it opens.
  OneFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Bytes out;

  std::unique_ptr<lzss::SourceFile> openSource(std::string_view) override {
    return std::make_unique<Source>(data_, size_);
  }
  std::unique_ptr<lzss::TargetFile> createTarget(std::string_view) override {
    out.clear();
    return std::make_unique<Target>(out);
  }

 private:
  struct Source : lzss::SourceFile {
    const std::uint8_t* p;
    std::size_t left, total;
    Source(const std::uint8_t* d, std::size_t n) : p(d), left(n), total(n) {}
    std::uint64_t size() const override { return total; }
    std::int64_t read(std::uint8_t* buf, std::size_t n) override {
      const std::size_t part = std::min(n, left);
      std::copy(p, p + part, buf);
      p += part;
      left -= part;
      return static_cast<std::int64_t>(part);
    }
  };
  struct Target : lzss::TargetFile {
    Bytes& b;
    explicit Target(Bytes& bytes) : b(bytes) {}
    bool write(const std::uint8_t* buf, std::size_t n) override {
      b.insert(b.end(), buf, buf + n);
      return true;
    }
    bool finish() override { return true; }
  };
  const std::uint8_t* data_;
  std::size_t size_;
};

// Codes and expands `plain` again: the second round must give it back.
int roundTrip(const Bytes& plain) {
  // The room is sized for the largest possible code, so a full target counts as a failure.
  Bytes code(lzss::maxCodeSize(plain.size()));
  const lzss::Result c = lzss::compressBytes(plain.data(), plain.size(), code.data(), code.size());
  if (c.status != lzss::Status::kOk) return 1;
  Bytes back(plain.size());
  const lzss::Result e = lzss::expandBytes(code.data(), c.bytesOut, back.data(), back.size());
  return e.status != lzss::Status::kOk || e.bytesOut != plain.size() || back != plain;
}

}  // namespace

int runLzss(const std::uint8_t* data, std::size_t size) {
  int problems = 0;

  OneFile file(data, size);
  const lzss::FileResult f = lzss::expandFile(file, "IN", "OUT");
  // The prefix is the expanded size, lowest byte first: 5, 1, 0, 0 means 261. Damaged input may
  // yield less than that, but not more. A file too short for the prefix must be reported as
  // damaged and produce nothing.
  if (size >= lzss::kSizePrefixBytes) {
    const std::uint64_t declared = data[0] | (std::uint64_t{data[1]} << 8) | (std::uint64_t{data[2]} << 16) |
                                   (std::uint64_t{data[3]} << 24);
    if (file.out.size() > declared) ++problems;
    if (f.status == lzss::Status::kOk && file.out.size() != declared) ++problems;
  } else if (f.status != lzss::Status::kDamaged || !file.out.empty()) {
    ++problems;
  }
  if (f.expandedBytes != file.out.size() || file.out.size() > expansionBound(size)) ++problems;
  problems += roundTrip(file.out);

  // As a bare code string into targets of several sizes.
  const std::size_t full = static_cast<std::size_t>(std::min<std::uint64_t>(expansionBound(size), 1u << 20));
  // For 10 input bytes the capacities are 0, 1, 8 and 90.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{size / 2 + 3}, full}) {
    Bytes target(capacity + kGuardBytes, kGuard);
    const lzss::Result r = lzss::expandBytes(data, size, target.data(), capacity);
    if (r.bytesOut > capacity) ++problems;
    if (std::any_of(target.begin() + static_cast<std::ptrdiff_t>(capacity), target.end(),
                    [](std::uint8_t b) { return b != kGuard; }))
      ++problems;
    // A full target may be reported only when its last byte of room was used.
    if (r.status == lzss::Status::kTargetFull && r.bytesOut != capacity) ++problems;
    if (r.status == lzss::Status::kWriteError || r.status == lzss::Status::kReadError) ++problems;
  }
  return problems;
}

}  // namespace orb::fuzz

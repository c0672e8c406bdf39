/*
 * Carries the compressed-file routines' reads and writes to the host's file layer. DoorFiles
 * obtains a handle and passes it to a DoorSource or DoorTarget, which then owns it and closes it
 * on destruction, unless a target has already done so in finish().
 */
#include "crypt/functions/door_files.h"

#include "host/io/file_io.h"

namespace orb::cryptfn {
namespace {

class DoorSource : public lzss::SourceFile {
 public:
  DoorSource(fileio::Handle h, std::uint64_t size) : h_(h), size_(size) {}
  ~DoorSource() override { fileio::close(h_); }
  // A copy would close the same handle a second time.
  DoorSource(const DoorSource&) = delete;
  DoorSource& operator=(const DoorSource&) = delete;
  std::uint64_t size() const override { return size_; }
  std::int64_t read(std::uint8_t* buf, std::size_t n) override {
    return fileio::read(h_, buf, static_cast<std::uint32_t>(n));
  }

 private:
  fileio::Handle h_;
  std::uint64_t size_;
};

class DoorTarget : public lzss::TargetFile {
 public:
  explicit DoorTarget(fileio::Handle h) : h_(h) {}
  ~DoorTarget() override {
    if (h_ != fileio::kInvalidHandle) fileio::close(h_);
  }
  DoorTarget(const DoorTarget&) = delete;
  DoorTarget& operator=(const DoorTarget&) = delete;
  bool write(const std::uint8_t* buf, std::size_t n) override {
    // A short write counts as failure.
    return fileio::write(h_, buf, static_cast<std::uint32_t>(n)) == static_cast<std::int64_t>(n);
  }
  bool finish() override {
    // Seeking by 0 yields the current position, which is where the file is cut.
    const std::int64_t end = fileio::seek(h_, 0, fileio::Whence::kCurrent);
    const bool cut = end >= 0 && fileio::truncate(h_, static_cast<std::uint64_t>(end));
    // Closes even when the seek or the cut failed; clearing the handle then keeps the destructor
    // from closing it again.
    const bool closed = fileio::close(h_);
    h_ = fileio::kInvalidHandle;
    return cut && closed;
  }

 private:
  fileio::Handle h_;
};

}  // namespace

std::unique_ptr<lzss::SourceFile> DoorFiles::openSource(std::string_view name) {
  const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return nullptr;
  const std::int64_t size = fileio::size(h);
  if (size < 0) {
    // No DoorSource owns the handle yet, so it must be closed here.
    fileio::close(h);
    return nullptr;
  }
  return std::make_unique<DoorSource>(h, static_cast<std::uint64_t>(size));
}

std::unique_ptr<lzss::TargetFile> DoorFiles::createTarget(std::string_view name) {
  const fileio::Handle h = fileio::create(name, "", fileio::kReadWrite | fileio::kCreate);
  if (h == fileio::kInvalidHandle) return nullptr;
  return std::make_unique<DoorTarget>(h);
}

}  // namespace orb::cryptfn

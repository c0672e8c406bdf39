#include "cryptfn/door_files.h"

#include <string>
#include <utility>

#include "driver/table_rewrite.h"
#include "host/io/file_io.h"

namespace orb::cryptfn {
namespace {

class DoorSource : public lzss::SourceFile {
 public:
  DoorSource(fileio::Handle h, std::uint64_t size) : h_(h), size_(size) {}
  ~DoorSource() override { fileio::close(h_); }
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

// The target is written under a name of its own beside the file it
// becomes, which it replaces in one step when finished: a failed or killed
// run leaves the old file (or none) under the target's name.
class DoorTarget : public lzss::TargetFile {
 public:
  DoorTarget(fileio::Handle h, std::string temp, std::string target)
      : h_(h), temp_(std::move(temp)), target_(std::move(target)) {}
  ~DoorTarget() override {
    if (h_ == fileio::kInvalidHandle) return;
    fileio::close(h_);
    fileio::remove(temp_);
  }
  DoorTarget(const DoorTarget&) = delete;
  DoorTarget& operator=(const DoorTarget&) = delete;
  bool write(const std::uint8_t* buf, std::size_t n) override {
    return fileio::write(h_, buf, static_cast<std::uint32_t>(n)) == static_cast<std::int64_t>(n);
  }
  bool finish() override {
    const std::int64_t end = fileio::seek(h_, 0, fileio::Whence::kCurrent);
    const bool done = end >= 0 && fileio::truncate(h_, static_cast<std::uint64_t>(end)) && fileio::commit(h_) &&
                      fileio::replaceWith(h_, target_);
    if (!done) return false;  // the destructor removes the new file
    const bool closed = fileio::close(h_);
    h_ = fileio::kInvalidHandle;
    return closed;
  }

 private:
  fileio::Handle h_;
  std::string temp_, target_;
};

}  // namespace

std::unique_ptr<lzss::SourceFile> DoorFiles::openSource(std::string_view name) {
  const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return nullptr;
  const std::int64_t size = fileio::size(h);
  if (size < 0) {
    fileio::close(h);
    return nullptr;
  }
  return std::make_unique<DoorSource>(h, static_cast<std::uint64_t>(size));
}

std::unique_ptr<lzss::TargetFile> DoorFiles::createTarget(std::string_view name) {
  // A file open elsewhere (the source named twice, say) is not replaced:
  // the sharing rules refuse this open then.
  if (fileio::exists(name)) {
    const fileio::Handle probe = fileio::open(name, "", fileio::kReadWrite | fileio::kShareDenyReadWrite);
    if (probe == fileio::kInvalidHandle) return nullptr;
    fileio::close(probe);
  }
  // Beside the file the target's name leads to, with its mode and owner.
  const std::string temp = driver::rewriteFileName(std::string(name), ".$TF");
  std::string found;
  const fileio::Handle h = fileio::createReplacement(
      temp, name, fileio::kReadWrite | fileio::kCreate | fileio::kShareDenyReadWrite, &found);
  if (h == fileio::kInvalidHandle) return nullptr;
  return std::make_unique<DoorTarget>(h, found, std::string(name));
}

}  // namespace orb::cryptfn

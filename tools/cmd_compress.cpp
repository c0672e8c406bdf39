// orbtool compress SRC DST / orbtool expand SRC DST: whole files to and from
// the compressed-file form (4-byte size, then the LZSS code), through the
// host's file door. Names are used as given: no extension is added.
#include <cstdio>
#include <memory>

#include "crypt/compressed_file.h"
#include "host/file_io.h"
#include "tools/command.h"

namespace orb::tool {
namespace {

class DoorSource : public lzss::SourceFile {
 public:
  DoorSource(fileio::Handle h, std::uint64_t size) : h_(h), size_(size) {}
  ~DoorSource() override { fileio::close(h_); }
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
  bool write(const std::uint8_t* buf, std::size_t n) override {
    return fileio::write(h_, buf, static_cast<std::uint32_t>(n)) == static_cast<std::int64_t>(n);
  }
  bool finish() override {
    const std::int64_t end = fileio::seek(h_, 0, fileio::Whence::kCurrent);
    const bool cut = end >= 0 && fileio::truncate(h_, static_cast<std::uint64_t>(end));
    const bool closed = fileio::close(h_);
    h_ = fileio::kInvalidHandle;
    return cut && closed;
  }

 private:
  fileio::Handle h_;
};

class DoorFiles : public lzss::FileAccess {
 public:
  std::unique_ptr<lzss::SourceFile> openSource(std::string_view name) override {
    const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kShareDenyNone);
    if (h == fileio::kInvalidHandle) return nullptr;
    const std::int64_t size = fileio::size(h);
    if (size < 0) {
      fileio::close(h);
      return nullptr;
    }
    return std::make_unique<DoorSource>(h, static_cast<std::uint64_t>(size));
  }
  std::unique_ptr<lzss::TargetFile> createTarget(std::string_view name) override {
    const fileio::Handle h = fileio::create(name, "", fileio::kReadWrite | fileio::kCreate);
    if (h == fileio::kInvalidHandle) return nullptr;
    return std::make_unique<DoorTarget>(h);
  }
};

std::string problem(lzss::Status s, const std::string& src, const std::string& dst) {
  switch (s) {
    case lzss::Status::kSourceOpen: return "cannot open " + src;
    case lzss::Status::kTargetCreate: return "cannot create " + dst;
    case lzss::Status::kReadError: return "error reading " + src;
    case lzss::Status::kWriteError: return "error writing " + dst;
    case lzss::Status::kDamaged: return src + " is not a complete compressed file";
    case lzss::Status::kTooLarge: return src + " is too large to compress (4 GiB or more)";
    case lzss::Status::kNoMemory: return "out of memory";
    default: return "failed";
  }
}

using Coder = lzss::FileResult (*)(lzss::FileAccess&, std::string_view, std::string_view);

int run(const Command& self, Coder coder, const std::vector<std::string>& args) {
  if (args.size() != 2) return usageError(self, args.size() < 2 ? "needs SRC and DST" : "too many arguments");
  const std::string& src = args[0];
  const std::string& dst = args[1];
  DoorFiles files;
  const lzss::FileResult r = coder(files, src, dst);
  if (r.status != lzss::Status::kOk) return failure(problem(r.status, src, dst));
  const std::uint64_t code = r.codeBytes + lzss::kSizePrefixBytes;
  std::printf("%s: %llu bytes, %s: %llu bytes\n", src.c_str(),
              static_cast<unsigned long long>(coder == lzss::compressFile ? r.expandedBytes : code), dst.c_str(),
              static_cast<unsigned long long>(coder == lzss::compressFile ? code : r.expandedBytes));
  return 0;
}

const Command kCompress{"compress", "compress SRC DST", "compress a file (LZSS, 4-byte size in front)", nullptr};
const Command kExpand{"expand", "expand SRC DST", "expand a file made by compress", nullptr};

const CommandRegistration compressRegistration(kCompress, [](const std::vector<std::string>& args) {
  return run(kCompress, lzss::compressFile, args);
});
const CommandRegistration expandRegistration(kExpand, [](const std::vector<std::string>& args) {
  return run(kExpand, lzss::expandFile, args);
});

}  // namespace
}  // namespace orb::tool

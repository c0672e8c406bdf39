// orbtool compress SRC DST / orbtool expand SRC DST: whole files to and from
// the compressed-file form (4-byte size, then the LZSS code), through the
// host's file door. Names are used as given: no extension is added.
#include <cstdio>
#include <memory>

#include "crypt/compressed_file.h"
#include "cryptfn/door_files.h"
#include "host/io/file_io.h"
#include "tools/command.h"
#include "tools/progress_bar.h"

namespace orb::tool {
namespace {

// Both commands run through one body that differs only in the coder passed to it. The coder pulls
// the source through a wrapper that counts the bytes read for a progress bar, while the target is
// written through the host's door directly. Its status comes back in a result, which is turned
// into either an error text naming the file concerned or a line with both sizes.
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

// The host's files, with the source's bytes read shown on the bar.
class ShownSource : public lzss::SourceFile {
 public:
  ShownSource(std::unique_ptr<lzss::SourceFile> file, ProgressBar& bar) : file_(std::move(file)), bar_(bar) {}
  std::int64_t read(std::uint8_t* buf, std::size_t n) override {
    const std::int64_t got = file_->read(buf, n);
    // The total grows only on a positive result: a negative one cast to unsigned would become a
    // huge count. Reads of 4096, 4096 and 100 bytes show 4096, 8192 and 8292.
    if (got > 0) bar_.show("bytes", read_ += static_cast<std::uint64_t>(got), file_->size());
    return got;
  }
  std::uint64_t size() const override { return file_->size(); }

 private:
  std::unique_ptr<lzss::SourceFile> file_;
  ProgressBar& bar_;
  std::uint64_t read_ = 0;
};

class ShownFiles : public lzss::FileAccess {
 public:
  explicit ShownFiles(ProgressBar& bar) : bar_(bar) {}
  std::unique_ptr<lzss::SourceFile> openSource(std::string_view name) override {
    std::unique_ptr<lzss::SourceFile> f = door_.openSource(name);
    // A source that did not open stays null, so the coder sees the failure; a wrapper around null
    // would crash on its first read.
    return f ? std::make_unique<ShownSource>(std::move(f), bar_) : nullptr;
  }
  std::unique_ptr<lzss::TargetFile> createTarget(std::string_view name) override { return door_.createTarget(name); }

 private:
  cryptfn::DoorFiles door_;
  // Held by reference here and in each source handed out, so the bar must outlive them all.
  ProgressBar& bar_;
};

int run(const Command& self, Coder coder, const std::vector<std::string>& args) {
  if (args.size() != 2) return usageError(self, args.size() < 2 ? "needs SRC and DST" : "too many arguments");
  const std::string& src = args[0];
  const std::string& dst = args[1];
  // Declared outside the block so that it survives it. The block's end destroys the files, then
  // the bar, before any message is printed.
  lzss::FileResult r;
  {
    ProgressBar bar(self.name);
    ShownFiles files(bar);
    r = coder(files, src, dst);
  }
  // Only a source that does not exist counts as not found. One that exists but cannot be opened
  // falls through to the general failure below.
  if (r.status == lzss::Status::kSourceOpen && !fileio::exists(src)) return notFound(problem(r.status, src, dst));
  if (r.status != lzss::Status::kOk) return failure(problem(r.status, src, dst));
  // The coder's byte count leaves out the size prefix, so it is added to give the whole compressed
  // file: 100 code bytes and a 4-byte prefix make 104. The coder then decides which side of the
  // printed line gets this number.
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

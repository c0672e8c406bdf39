// A scratch OBX file with one tag for the engine tests: its own page cache
// (small, so that pages are evicted and re-read), a fatal-error hook that
// records the number instead of ending the program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/error.h"
#include "host/io/file_io.h"
#include "host/io/page_cache.h"
#include "index/btree.h"
#include "index/build.h"
#include "index/checker.h"
#include "index/obx_file.h"
#include "temp_dir.h"

namespace orb::test {

class FatalRecorder {
 public:
  FatalRecorder() {
    old_ = setFatalHook([this](int n) { numbers.push_back(n); });
  }
  ~FatalRecorder() { setFatalHook(old_); }
  std::vector<int> numbers;

 private:
  FatalHook old_;
};

struct ScratchIndex {
  explicit ScratchIndex(std::uint16_t L, std::uint16_t keyType = 0x0400, bool unique = false,
                        std::size_t cachePages = 48)
      : cache(cachePages) {
    path = dir.file("T.OBX");
    h = fileio::create(path, ".OBX", 0x0182);
    file = std::make_unique<obx::IndexFile>(h, cache);
    EXPECT_EQ(file->initNew(), kSuccess);
    header.keyType = keyType;
    header.keyLength = L;
    header.unique = unique ? 1 : 0;
  }
  ~ScratchIndex() {
    tree.reset();
    file.reset();
    if (h != fileio::kInvalidHandle) fileio::close(h);
  }
  // Builds the tag from sorted pairs (none: an empty root) and registers it.
  void build(const std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>& sorted,
             std::uint8_t w = 2) {
    obx::TreeBuilder b(*file, 2048, header.keyLength, obx::fillFor(header.keyType), header.unique != 0, w);
    for (auto& [k, r] : sorted) ASSERT_EQ(b.add(k.data(), r), kSuccess);
    std::uint32_t root = 0, next = 0;
    ASSERT_EQ(b.finish(&root, &next), kSuccess);
    header.root = root;
    file->setNextPage(next);
    ASSERT_EQ(file->writeTag(1024, header, "NAME", ""), kSuccess);
    ASSERT_EQ(file->writeDirectory({{"NAME", 1024}}), kSuccess);
    tree = std::make_unique<obx::TagTree>(*file, header);
  }
  void sync() {
    ASSERT_TRUE(file->flush(false));
    ASSERT_TRUE(file->writeHeader());
  }
  std::vector<std::uint8_t> bytes() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fileio::size(h)));
    if (!out.empty()) fileio::readAt(h, 0, out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
  }

  TempDir dir;
  std::string path;
  PageCache cache;
  fileio::Handle h = fileio::kInvalidHandle;
  std::unique_ptr<obx::IndexFile> file;
  obx::TagHeader header;
  std::unique_ptr<obx::TagTree> tree;
};

}  // namespace orb::test

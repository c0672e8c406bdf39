// Bottom-up construction of a tag's tree from (key, record) pairs in key
// order: leaves are filled one after the other, the key that does not fit
// becomes a separator in the branch level above, and every page is written
// once, at the next page offset, as it is completed. The root is the last
// page written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/io/sort.h"
#include "host/core/status.h"
#include "index/obx_file.h"

namespace orb::obx {

// Fatal internal errors of the sort service during a build.
inline constexpr int kFatalSortStart = 4110;
inline constexpr int kFatalSortBatch = 4412;
inline constexpr int kFatalSortMerge = 4413;

class TreeBuilder {
 public:
  // Pages are written from `firstPage` on; leaves take width w.
  TreeBuilder(IndexFile& file, std::uint32_t firstPage, std::uint32_t L, std::uint8_t fill, bool unique,
              std::uint8_t w);
  // Pairs must come in ascending (key, record) order.
  [[nodiscard]] ErrCode add(const std::uint8_t* key, std::uint32_t rec);
  // Writes what is pending; the root's offset, and the offset after the
  // last page written.
  [[nodiscard]] ErrCode finish(std::uint32_t* root, std::uint32_t* next);
  std::uint64_t keys() const { return keys_; }

 private:
  ErrCode place(const std::uint8_t* key, std::uint32_t rec, bool last);
  ErrCode writeOut(const std::uint8_t* sep, std::uint32_t sepRec);
  ErrCode writePage(std::uint32_t off, const std::uint8_t* bytes);
  std::uint8_t* level(std::size_t i);

  IndexFile* file_;
  std::uint32_t L_;
  std::uint8_t fill_;
  bool unique_;
  std::uint8_t w_;
  std::uint32_t fanout_;
  std::uint32_t next_;
  std::vector<std::vector<std::uint8_t>> stack_;  // 0 = leaf, i = branch level i
  std::size_t highest_ = 0;
  std::vector<std::uint8_t> prev_;      // the last key placed
  std::vector<std::uint8_t> pending_;   // held back one pair to know the last
  std::uint32_t pendingRec_ = 0;
  bool havePending_ = false;
  bool first_ = true;
  std::uint32_t lastEntryOffset_ = 0;   // offset of the leaf's last entry
  std::uint32_t lastEntryRec_ = 0;
  std::uint64_t keys_ = 0;
};

// Collects pairs through the host's external sort and builds the tree.
class SortedBuild {
 public:
  SortedBuild(IndexFile& file, std::uint32_t firstPage, std::uint32_t L, std::uint8_t fill, bool unique,
              std::uint8_t w);
  [[nodiscard]] ErrCode start(std::uint64_t expected, std::size_t budget);
  [[nodiscard]] ErrCode add(const std::uint8_t* key, std::uint32_t rec);
  [[nodiscard]] ErrCode finish(std::uint32_t* root, std::uint32_t* next);
  std::size_t runs() const { return sort_.runCount(); }

 private:
  TreeBuilder builder_;
  ExternalSort sort_;
  std::uint32_t L_;
  std::vector<std::uint8_t> batch_;
  std::size_t batched_ = 0;
  std::uint64_t added_ = 0;
};

}  // namespace orb::obx

// The structural checker of an OBX file. It walks the header, the tag
// directory, every tag header and tree, and the free list, and reports each
// broken invariant with the tag and page where it was found: page flags,
// entry counts, used ends, entry lengths and packing, the first key's prefix
// count, key order (strict in unique tags), one depth for every leaf, pages
// reached twice (cycles), and the free list. It reads through the page
// cache without ever writing, and stops walking a structure at its first
// fault, so damaged files neither crash nor hang it.
//
// The second half, whether the (key, record) pairs are exactly those the
// table gives, is the caller's: `verify` receives every sound tag's keys in
// key order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "index/leaf_codec.h"
#include "index/obx_file.h"

namespace orb::obx {

struct CheckedTag {
  std::string name;
  std::uint32_t headerPage = 0;
  TagHeader header;
  std::string keyText, forText;
  KeyList keys;  // in key order
};

struct CheckIssue {
  std::string tag;         // "" for file-level faults
  std::uint32_t page = 0;  // file offset of the page concerned
  std::string message;
  std::string text() const;  // "tag NAME page 2048: message"
};

struct CheckResult {
  std::vector<CheckIssue> issues;
  std::vector<CheckedTag> tags;  // the tags whose trees were sound
  bool ok() const { return issues.empty(); }
};

// Returns "" when the keys are right, else a description of the mismatch.
using KeyVerifier = std::function<std::string(const CheckedTag& tag)>;

[[nodiscard]] CheckResult checkIndex(IndexFile& file, const KeyVerifier& verify = {});

}  // namespace orb::obx

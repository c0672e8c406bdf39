// A whole NTX file (ntx_format.h) as values: its header and its entries in
// key order. The checker and the open reads it whole to check it; a build
// (INDEX ON, REINDEX, ZAP) writes the entries as a freshly balanced tree.
// Key changes between builds are made in the pages (ntx_tree.h).
//
// The entries are kept sorted by (key bytes, record number).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/io/file_io.h"
#include "host/core/value.h"
#include "ntx/ntx_format.h"

namespace orb::ntx {

struct Entry {
  std::string key;          // exactly keyLength bytes
  std::uint32_t record = 0;
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : record < o.record; }
  bool operator==(const Entry&) const = default;
};

// What a file holds.
struct IndexImage {
  std::uint16_t version = 0;
  std::uint16_t keyLength = 0;
  std::uint16_t decimals = 0;
  bool unique = false;
  std::string keyText;
  std::vector<Entry> entries;  // in key order
  // What is wrong with the free list ("" when it is sound): a page outside
  // the file, one the tree uses, one reached twice, or one that is not
  // zero past its link.
  std::string freeListDamage;
};

// The key shape a value gives a new order (keyLength 0: no key of that
// type; a length above kMaxKeyLength is for the caller to refuse).
struct KeyShape {
  std::uint16_t keyLength = 0;
  std::uint16_t decimals = 0;
};
KeyShape shapeOf(const Value& v);

// The key bytes of `v` for an order of the given shape, and in `compare`
// the number of leading bytes a seek compares (the text's length for
// characters, else the key length). False for a value of a type that makes
// no key.
[[nodiscard]] bool encodeKey(const Value& v, std::uint16_t keyLength, std::uint16_t decimals, std::string& out,
                             std::uint32_t* compare = nullptr);

// Reads and checks a whole file: header values, every page reachable from
// the root inside the file, counts within the page limit, no page reached
// twice, every leaf at one depth and keys in ascending order. On failure
// returns false with the reason in `problem` (the image is then partial).
[[nodiscard]] bool readIndex(fileio::Handle h, IndexImage& image, std::string* problem = nullptr);

// Writes the image as a fresh file (header, then the tree) and cuts the file
// behind it. False when a write failed.
[[nodiscard]] bool writeIndex(fileio::Handle h, const IndexImage& image);

}  // namespace orb::ntx

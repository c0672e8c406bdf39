// The table file-block cache: 1024-byte blocks at 1024-aligned offsets.
//
// Used for exclusive-mode record traffic so that sequential access costs no
// system call per record. Each block remembers how many of its bytes exist in
// the file (`valid`) and the byte range changed since the last write-back, so
// write-back writes only the changed range and never pads the file, and a
// direct write elsewhere in the same block (the header) is never overwritten
// by stale bytes.
//
// Invariants:
//  1. Lookup is constant time; at most `capacity` blocks are held.
//  2. Eviction (least recently used) writes the block's changed range first.
//  3. read()/write() span blocks: callers deal in byte ranges.
//  4. A block whose write-back fails is never dropped (except by discardFile
//     or noteTruncate); the operation that needed its slot reports failure.
//  5. Closing a handle through fileio::close writes back and forgets its
//     blocks, so a reused handle number never sees another file's bytes.
// Only exclusive-mode traffic may go through the cache: it assumes no other
// process changes the file, and that direct writes and cuts of the file made
// by this process are reported (noteDirectWrite, noteTruncate).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/io/file_io.h"

namespace orb {

inline constexpr std::uint32_t kBlockSize = 1024;

class BlockCache {
 public:
  explicit BlockCache(std::size_t capacityBlocks = 4096);
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // Copies `count` bytes at `offset` out of the cache (reading blocks as
  // needed). Returns the bytes available (short at end of file), -1 on error.
  [[nodiscard]] std::int64_t read(fileio::Handle h, std::uint64_t offset, void* dst,
                                  std::uint32_t count);
  // Copies bytes into the cached blocks and marks them changed; the file
  // grows when the range ends beyond it (at write-back). Returns false when a
  // block could not be loaded or an eviction write-back failed.
  [[nodiscard]] bool write(fileio::Handle h, std::uint64_t offset, const void* src,
                           std::uint32_t count);
  // Brings cached copies in line after a direct write to the file, so that
  // later reads see it. Changed ranges that the direct write covers are cleared.
  void noteDirectWrite(fileio::Handle h, std::uint64_t offset, const void* src,
                       std::uint32_t count);
  // Forgets cached bytes at and past `length` (after the file was cut).
  void noteTruncate(fileio::Handle h, std::uint64_t length);

  // Writes back all changed blocks of the file; with drop, forgets them.
  [[nodiscard]] bool flushFile(fileio::Handle h, bool drop);
  // Offset of the first changed byte still waiting for write-back (after a
  // failed flushFile), or UINT64_MAX when every change is in the file.
  std::uint64_t firstUnwritten(fileio::Handle h);
  // Forgets the file's blocks without writing.
  void discardFile(fileio::Handle h);

  std::size_t capacity() const;
  void setCapacity(std::size_t blocks);
  std::size_t size() const;  // blocks held

  static BlockCache& global();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace orb

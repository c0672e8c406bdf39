// The table file-block cache.
//
// Per file the cache keeps `end`, the file length as it will be once every
// changed block is written back: the length found at first contact, raised by
// every write and direct write and by what block loads find, set by
// noteTruncate. A block's valid length is min(1024, end - block start), and
// bytes of a block beyond what the file held when it was loaded are zero,
// which is what the file reads there once later bytes are written (a hole).
//
// A block's changed range [lo, hi) (empty when lo >= hi) is the only part
// ever written back, so a block never writes bytes it did not change and
// never pads the file past the last byte written.
//
// The last block touched is remembered: sequential record reads and writes
// find it with one comparison, no hash lookup and no relinking (the block
// touched last is already at the front of the recency list).
//
// Read-ahead: a load of the block that follows the last run loaded from the
// same file reads a run of blocks with one system call, the run doubling up
// to 64 blocks (64 KiB) while the loads stay sequential; a load elsewhere
// starts again at one block. A run stops before the first block already
// cached (its bytes may be changed ones), at the end of the file, and at a
// quarter of the capacity, so read-ahead never evicts what it just read.
// Blocks that leave the cache go to a free list instead of the heap.
//
// A file of at least 1 MiB is also viewed through a read-only mapping of the
// length it had at first contact (cut down by noteTruncate, ended when the
// cache forgets the file): a read of bytes of blocks that are not cached
// copies them from the view, which holds what a load would read, without a
// system call and without caching them. Changed bytes live only in cached
// blocks, so they are always found first.
#include "host/io/block_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "host/io/lru_list.h"

namespace orb {

namespace {

struct FileState {
  std::uint64_t end = 0;
  const std::uint8_t* view = nullptr;  // the file's bytes 0 .. viewLength - 1
  std::uint64_t viewLength = 0;
  std::uint64_t mappedLength = 0;      // for unmapping
  FileState() = default;
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;
  ~FileState() { fileio::unmapView(view, mappedLength); }
  std::uint64_t nextRun = UINT64_MAX;  // the block after the last run loaded
  std::uint32_t run = 0;               // blocks in that run
};

constexpr std::uint32_t kMaxRun = 64;
constexpr std::uint64_t kMinViewed = 1u << 20;

struct Block : detail::LruHook {
  fileio::Handle handle = fileio::kInvalidHandle;
  std::uint64_t number = 0;   // block index in the file (offset / 1024)
  FileState* file = nullptr;  // stable: unordered_map nodes do not move
  std::uint32_t lo = 0, hi = 0;  // changed range, empty when lo >= hi
  std::uint8_t bytes[kBlockSize];

  std::uint64_t start() const { return number * kBlockSize; }
  bool changed() const { return lo < hi; }
  std::uint32_t valid() const {
    std::uint64_t s = start();
    return file->end <= s ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, file->end - s));
  }
};

inline std::uint64_t keyOf(fileio::Handle h, std::uint64_t number) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(h)) << 44) ^ number;
}

struct KeyHash {
  std::size_t operator()(std::uint64_t k) const {
    k ^= k >> 31;
    k *= 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(k ^ (k >> 29));
  }
};

bool writeBack(Block* b) {
  if (!b->changed()) return true;
  std::uint32_t n = b->hi - b->lo;
  if (fileio::writeAt(b->handle, b->start() + b->lo, b->bytes + b->lo, n) != n) return false;
  b->lo = b->hi = 0;
  return true;
}

}  // namespace

struct BlockCache::Impl {
  std::size_t capacity;
  std::unordered_map<std::uint64_t, Block*, KeyHash> map;
  std::unordered_map<fileio::Handle, FileState> files;
  detail::LruList lru;
  Block* last = nullptr;  // block touched last (front of the list)
  std::vector<Block*> spare;          // blocks for reuse
  std::vector<std::uint8_t> staging;  // a read-ahead run as read

  explicit Impl(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) { map.reserve(capacity); }
  ~Impl() {
    for (auto& [key, b] : map) delete b;
    for (Block* b : spare) delete b;
  }

  Block* fresh() {
    if (spare.empty()) return new Block;
    Block* b = spare.back();
    spare.pop_back();
    b->lo = b->hi = 0;
    return b;
  }

  void drop(Block* b) {
    if (last == b) last = nullptr;
    map.erase(keyOf(b->handle, b->number));
    detail::LruList::unlink(b);
    if (spare.size() < kMaxRun) spare.push_back(b);
    else delete b;
  }

  // Evicts until one more block fits. False when the block to evict could
  // not be written back; it then stays, marked most recently used.
  bool makeRoom(std::size_t wanted) {
    while (map.size() + wanted > capacity && !lru.empty()) {
      Block* victim = static_cast<Block*>(lru.back());
      if (!writeBack(victim)) {
        lru.moveToFront(victim);
        last = nullptr;
        return false;
      }
      drop(victim);
    }
    return true;
  }

  FileState* fileOf(fileio::Handle h) {
    auto it = files.find(h);
    if (it != files.end()) return &it->second;
    std::int64_t size = fileio::size(h);
    if (size < 0) return nullptr;
    FileState& f = files[h];
    f.end = static_cast<std::uint64_t>(size);
    if (f.end >= kMinViewed && (f.view = fileio::mapView(h, f.end)) != nullptr) f.viewLength = f.mappedLength = f.end;
    return &f;
  }

  // Blocks to load with block `number` of a file: 1, or a run when the load
  // continues the last one, stopping before the first block already cached.
  std::uint32_t runLength(FileState* f, fileio::Handle h, std::uint64_t number) {
    f->run = number == f->nextRun ? std::min<std::uint32_t>(std::max<std::uint32_t>(f->run * 2, 4), kMaxRun) : 1;
    const std::uint64_t inFile = (f->end - number * kBlockSize + kBlockSize - 1) / kBlockSize;
    const std::uint64_t want = std::min<std::uint64_t>({f->run, inFile, std::max<std::size_t>(capacity / 4, 1)});
    std::uint32_t n = 1;
    while (n < want && map.find(keyOf(h, number + n)) == map.end()) ++n;
    return n;
  }

  // The cached block, loaded when absent. With overwrite the caller replaces
  // all 1024 bytes, so nothing is read. Returns nullptr on a read error, a
  // bad handle or a failed eviction.
  Block* get(fileio::Handle h, std::uint64_t number, bool overwrite) {
    if (last && last->number == number && last->handle == h) return last;
    auto it = map.find(keyOf(h, number));
    if (it != map.end()) {
      lru.moveToFront(it->second);
      return last = it->second;
    }
    FileState* f = fileOf(h);
    if (!f) return nullptr;
    const bool load = !overwrite && number * kBlockSize < f->end;
    std::uint32_t run = load ? runLength(f, h, number) : 1;
    if (run > 1 && !makeRoom(run)) run = 1;
    if (!makeRoom(1)) return nullptr;
    std::uint64_t have = 0;
    if (load) {
      staging.resize(static_cast<std::size_t>(run) * kBlockSize);
      const std::int64_t n = fileio::readAt(h, number * kBlockSize, staging.data(), run * kBlockSize);
      if (n < 0) return nullptr;
      have = static_cast<std::uint64_t>(n);
      f->end = std::max<std::uint64_t>(f->end, number * kBlockSize + have);
      f->nextRun = number + run;
      // Blocks the read did not reach are not made (the first always is).
      const std::uint64_t reached = (have + kBlockSize - 1) / kBlockSize;
      run = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::min<std::uint64_t>(run, reached)));
    }
    // The farthest block first, so the one asked for ends at the front.
    Block* b = nullptr;
    for (std::uint32_t i = run; i-- > 0;) {
      b = fresh();
      b->handle = h;
      b->number = number + i;
      b->file = f;
      const std::uint64_t from = static_cast<std::uint64_t>(i) * kBlockSize;
      const auto got =
          have > from ? static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlockSize, have - from)) : 0u;
      if (got) std::memcpy(b->bytes, staging.data() + from, got);
      std::memset(b->bytes + got, 0, kBlockSize - got);
      map.emplace(keyOf(h, number + i), b);
      lru.pushFront(b);
    }
    return last = b;
  }

  std::vector<Block*> blocksOf(fileio::Handle h) {
    std::vector<Block*> out;
    for (auto& [key, b] : map)
      if (b->handle == h) out.push_back(b);
    std::sort(out.begin(), out.end(), [](const Block* a, const Block* b) { return a->number < b->number; });
    return out;
  }

  bool flush(fileio::Handle h, bool dropAll) {
    bool ok = true;
    for (Block* b : blocksOf(h)) {
      if (!writeBack(b)) {
        ok = false;
        continue;
      }
      if (dropAll) drop(b);
    }
    if (dropAll && ok) files.erase(h);
    return ok;
  }

  void discard(fileio::Handle h) {
    for (Block* b : blocksOf(h)) drop(b);
    files.erase(h);
  }

  static void onClose(void* context, fileio::Handle h) {
    auto* self = static_cast<Impl*>(context);
    (void)self->flush(h, true);
    self->discard(h);
  }
};

BlockCache::BlockCache(std::size_t capacityBlocks) : impl_(new Impl(capacityBlocks)) {
  fileio::addCloseHook(&Impl::onClose, impl_);
}

BlockCache::~BlockCache() {
  fileio::removeCloseHook(&Impl::onClose, impl_);
  for (auto& [key, b] : impl_->map) (void)writeBack(b);
  delete impl_;
}

std::int64_t BlockCache::read(fileio::Handle h, std::uint64_t offset, void* dst, std::uint32_t count) {
  auto* out = static_cast<std::uint8_t*>(dst);
  std::uint64_t number = offset / kBlockSize;
  std::uint32_t at = static_cast<std::uint32_t>(offset % kBlockSize);
  // Fast path: the whole range inside the block touched last.
  if (Block* b = impl_->last; b && b->number == number && b->handle == h && at + count <= b->valid()) {
    std::memcpy(out, b->bytes + at, count);
    return count;
  }
  FileState* f = impl_->fileOf(h);
  if (!f) return -1;
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint64_t start = number * kBlockSize;
    if (start >= f->end) break;  // never cache blocks past the end
    const bool uncached = impl_->map.empty() || impl_->map.find(keyOf(h, number)) == impl_->map.end();
    if (start + at + (count - done) <= f->viewLength && uncached) {
      // Not cached and inside the view: these bytes are the file's, and a
      // load would read the same.
      const std::uint32_t n = std::min(count - done, kBlockSize - at);
      std::memcpy(out + done, f->view + start + at, n);
      done += n;
      ++number;
      at = 0;
      continue;
    }
    Block* b = impl_->get(h, number, false);
    if (!b) return -1;
    std::uint32_t valid = b->valid();
    if (at >= valid) break;
    std::uint32_t n = std::min(count - done, valid - at);
    std::memcpy(out + done, b->bytes + at, n);
    done += n;
    if (valid < kBlockSize) break;  // end of file inside this block
    ++number;
    at = 0;
  }
  return done;
}

bool BlockCache::write(fileio::Handle h, std::uint64_t offset, const void* src, std::uint32_t count) {
  const auto* in = static_cast<const std::uint8_t*>(src);
  std::uint64_t number = offset / kBlockSize;
  std::uint32_t at = static_cast<std::uint32_t>(offset % kBlockSize);
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t n = std::min(count - done, kBlockSize - at);
    Block* b = impl_->get(h, number, at == 0 && n == kBlockSize);
    if (!b) return false;
    std::memcpy(b->bytes + at, in + done, n);
    if (b->changed()) {
      b->lo = std::min(b->lo, at);
      b->hi = std::max(b->hi, at + n);
    } else {
      b->lo = at;
      b->hi = at + n;
    }
    b->file->end = std::max<std::uint64_t>(b->file->end, b->start() + at + n);
    done += n;
    ++number;
    at = 0;
  }
  return true;
}

void BlockCache::noteDirectWrite(fileio::Handle h, std::uint64_t offset, const void* src,
                                 std::uint32_t count) {
  auto fit = impl_->files.find(h);
  if (fit == impl_->files.end() || count == 0) return;  // nothing of this file is cached
  const auto* in = static_cast<const std::uint8_t*>(src);
  std::uint64_t end = offset + count;
  fit->second.end = std::max(fit->second.end, end);
  auto apply = [&](Block* b) {
    std::uint64_t from = std::max(offset, b->start());
    std::uint64_t to = std::min(end, b->start() + kBlockSize);
    if (from >= to) return;
    auto a = static_cast<std::uint32_t>(from - b->start());
    auto z = static_cast<std::uint32_t>(to - b->start());
    std::memcpy(b->bytes + a, in + (from - offset), z - a);
    if (!b->changed()) return;
    if (a <= b->lo && z >= b->hi) b->lo = b->hi = 0;  // all of it now on disk
    else if (a <= b->lo && z > b->lo) b->lo = z;
    else if (z >= b->hi && a < b->hi) b->hi = a;
  };
  std::uint64_t firstBlock = offset / kBlockSize, lastBlock = (end - 1) / kBlockSize;
  if (lastBlock - firstBlock < impl_->map.size()) {
    for (std::uint64_t n = firstBlock; n <= lastBlock; ++n) {
      auto it = impl_->map.find(keyOf(h, n));
      if (it != impl_->map.end()) apply(it->second);
    }
  } else {
    for (Block* b : impl_->blocksOf(h)) apply(b);
  }
}

void BlockCache::noteTruncate(fileio::Handle h, std::uint64_t length) {
  auto fit = impl_->files.find(h);
  if (fit == impl_->files.end()) return;
  fit->second.end = length;
  fit->second.viewLength = std::min(fit->second.viewLength, length);
  for (Block* b : impl_->blocksOf(h)) {
    if (b->start() >= length) {
      impl_->drop(b);
      continue;
    }
    std::uint64_t keep = length - b->start();
    if (keep >= kBlockSize) continue;
    auto cut = static_cast<std::uint32_t>(keep);
    std::memset(b->bytes + cut, 0, kBlockSize - cut);
    b->hi = std::min(b->hi, cut);
    if (b->lo >= b->hi) b->lo = b->hi = 0;
  }
}

bool BlockCache::flushFile(fileio::Handle h, bool drop) { return impl_->flush(h, drop); }

std::uint64_t BlockCache::firstUnwritten(fileio::Handle h) {
  for (Block* b : impl_->blocksOf(h))
    if (b->changed()) return b->start() + b->lo;
  return UINT64_MAX;
}

void BlockCache::discardFile(fileio::Handle h) { impl_->discard(h); }

std::size_t BlockCache::capacity() const { return impl_->capacity; }
std::size_t BlockCache::size() const { return impl_->map.size(); }

void BlockCache::setCapacity(std::size_t blocks) {
  impl_->capacity = std::max<std::size_t>(blocks, 1);
  (void)impl_->makeRoom(0);
}

// 16 MiB: a table of some 100,000 records of average width stays cached
// whole, so walking it in index order reads each block once.
BlockCache& BlockCache::global() {
  static BlockCache cache(16384);
  return cache;
}

}  // namespace orb

// The external sort.
//
// Records are copied into a batch arena of at most `budget` bytes (less what
// the index entries take). The batch is ordered by sorting small entries
// (an 8-byte key prefix and the record's place in the batch), not the
// records: most comparisons end on the prefix, and ties fall back to the full
// key and then to the place, which keeps the sort stable. A full batch is
// written as a run to one temporary file, unlinked as soon as it is made, so
// it disappears with the sort even if the program dies.
//
// When the key is the whole record, compared as plain bytes (the index
// build's (key, record number) pairs), records that compare equal are equal
// bytes, so stability means nothing: the batch holds no entries and is
// ordered by a byte-wise radix sort (small buckets by insertion), which
// reads each record a few times in sequence instead of chasing it through
// every comparison. Each pass distributes the records through a scratch copy
// of the batch, which the budget includes (half for the batch, half for the
// copy): one move per record instead of a cycle of swaps, and stable, so a
// bucket that arrives in order (records of one key value come in record
// order) is left alone.
//
// At finish the last batch becomes a run too, the arena is released and the
// runs are merged with a heap, at most `fanIn` at a time; a merge of
// consecutive runs writes one longer run in their place, so earlier input
// keeps winning ties (stability across runs). The final merge feeds the
// callback.
#include "host/io/sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace orb {

namespace {

struct Entry {
  std::uint64_t prefix;
  std::uint32_t index;
};

struct Run {
  std::uint64_t offset = 0;   // in the temporary file
  std::uint64_t records = 0;
};

inline std::uint8_t upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// memcpy without a library call for records of up to 64 bytes (overlapping
// word and 16-byte copies).
inline void copyRecord(std::uint8_t* d, const std::uint8_t* s, std::size_t n) {
  if (n > 16 && n <= 64) {
    std::uint8_t last[16];
    std::memcpy(last, s + n - 16, 16);
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, last, 16);
  } else if (n >= 8 && n <= 16) {
    std::uint64_t x, y;
    std::memcpy(&x, s, 8);
    std::memcpy(&y, s + n - 8, 8);
    std::memcpy(d, &x, 8);
    std::memcpy(d + n - 8, &y, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t x, y;
    std::memcpy(&x, s, 4);
    std::memcpy(&y, s + n - 4, 4);
    std::memcpy(d, &x, 4);
    std::memcpy(d + n - 4, &y, 4);
  } else {
    std::memcpy(d, s, n);
  }
}

// Leading bytes a and b share, at most n.
inline std::uint32_t sharedBytes(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

inline std::uint32_t loadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool readAll(int fd, std::uint8_t* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace

struct ExternalSort::Impl {
  std::uint32_t recordSize = 0;
  std::vector<SortKeyPart> keys;
  std::size_t budget = 0;
  std::size_t batchCapacity = 0;     // records per batch
  bool plainMemcmp = false;          // one ascending, case-sensitive byte part
  bool prefixIsWholeKey = false;     // equal prefixes mean equal keys
  bool wholeRecordKey = false;       // plainMemcmp over the whole record: no entries

  std::vector<std::uint8_t> arena;   // batch records, end to end
  std::vector<std::uint8_t> scratch; // wholeRecordKey: the radix passes' copy
  std::vector<Entry> entries;        // one per batch record
  std::uint32_t count = 0;           // records in the batch

  int fd = -1;                       // the temporary file, already unlinked
  std::uint64_t fileEnd = 0;
  std::vector<Run> runs;
  std::size_t spilled = 0;
  bool started = false;

  // <0, 0, >0 as the key of a orders before, with, after the key of b.
  int compare(const std::uint8_t* a, const std::uint8_t* b) const {
    if (plainMemcmp) return std::memcmp(a + keys[0].offset, b + keys[0].offset, keys[0].length);
    for (const SortKeyPart& k : keys) {
      int c = 0;
      const std::uint8_t* x = a + k.offset;
      const std::uint8_t* y = b + k.offset;
      if (k.kind == kSortUint32) {
        std::uint32_t u = loadLe32(x), v = loadLe32(y);
        c = u < v ? -1 : u > v ? 1 : 0;
      } else if (k.caseless) {
        for (std::uint32_t i = 0; i < k.length && c == 0; ++i) c = int{upper(x[i])} - int{upper(y[i])};
      } else {
        c = std::memcmp(x, y, k.length);
      }
      if (c != 0) return k.descending ? -c : c;
    }
    return 0;
  }

  // The first key part as an unsigned number that orders as the part does.
  std::uint64_t prefixOf(const std::uint8_t* rec) const {
    if (keys.empty()) return 0;
    const SortKeyPart& k = keys[0];
    const std::uint8_t* p = rec + k.offset;
    if (k.kind == kSortUint32) {
      std::uint32_t v = loadLe32(p);
      return std::uint64_t{k.descending ? ~v : v} << 32;
    }
    std::uint64_t out = 0;
    std::uint32_t n = std::min<std::uint32_t>(k.length, 8);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t c = k.caseless ? upper(p[i]) : p[i];
      if (k.descending) c = static_cast<std::uint8_t>(~c);
      out |= std::uint64_t{c} << (56 - 8 * i);
    }
    return out;
  }

  // The batch's i-th record in sorted order (after sortBatch).
  const std::uint8_t* sortedRecord(std::size_t i) const {
    return arena.data() + (wholeRecordKey ? i : std::size_t{entries[i].index}) * recordSize;
  }

  // Orders n whole-record keys at `base`; all of them agree on their first
  // `depth` bytes. Each pass is a stable distribution through `copy` (room
  // for n records), which keeps input order inside a bucket, so that a
  // bucket already in order needs no further pass.
  void radixSort(std::uint8_t* base, std::uint8_t* copy, std::size_t n, std::uint32_t depth) const {
    const std::uint32_t rs = recordSize;
    std::vector<std::uint8_t> tmp(rs);
    auto rec = [&](std::uint8_t* b, std::size_t i) { return b + i * rs; };
    struct Task {
      std::uint8_t* base;
      std::size_t n;
      std::uint32_t depth;
    };
    std::vector<Task> todo{{base, n, depth}};
    while (!todo.empty()) {
      Task t = todo.back();
      todo.pop_back();
      if (t.n <= 24) {  // insertion sort
        for (std::size_t i = 1; i < t.n; ++i) {
          std::size_t j = i;
          if (std::memcmp(rec(t.base, j - 1) + t.depth, rec(t.base, i) + t.depth, rs - t.depth) <= 0) continue;
          copyRecord(tmp.data(), rec(t.base, i), rs);
          do {
            copyRecord(rec(t.base, j), rec(t.base, j - 1), rs);
            --j;
          } while (j > 0 && std::memcmp(rec(t.base, j - 1) + t.depth, tmp.data() + t.depth, rs - t.depth) > 0);
          copyRecord(rec(t.base, j), tmp.data(), rs);
        }
        continue;
      }
      // Bytes on which all records agree need no pass of their own.
      std::uint32_t common = rs - t.depth;
      for (std::size_t i = 1; i < t.n && common > 0; ++i)
        common = sharedBytes(t.base + t.depth, rec(t.base, i) + t.depth, common);
      t.depth += common;
      if (t.depth >= rs) continue;  // equal records
      std::size_t freq[256];
      std::memset(freq, 0, sizeof freq);
      const std::uint8_t* p = t.base + t.depth;
      for (std::size_t i = 0; i < t.n; ++i, p += rs) ++freq[*p];
      std::size_t next[256], at = 0;
      for (int b = 0; b < 256; ++b) {
        next[b] = at;
        at += freq[b];
      }
      std::uint8_t* out = copy + (t.base - base);
      const std::uint8_t* r = t.base;
      for (std::size_t i = 0; i < t.n; ++i, r += rs) copyRecord(rec(out, next[r[t.depth]]++), r, rs);
      std::memcpy(t.base, out, t.n * rs);
      std::size_t from = 0;
      for (int b = 0; b < 256; ++b) {
        std::uint8_t* first = rec(t.base, from);
        from += freq[b];
        if (freq[b] < 2) continue;
        const std::uint32_t d = t.depth + 1;
        std::size_t i = 1;
        while (i < freq[b] && std::memcmp(rec(first, i - 1) + d, rec(first, i) + d, rs - d) <= 0) ++i;
        if (i < freq[b]) todo.push_back({first, freq[b], d});
      }
    }
  }

  void sortBatch() {
    if (wholeRecordKey) {
      // Kept from batch to batch: its pages are touched once per sort.
      const std::size_t bytes = std::size_t{count} * recordSize;
      if (scratch.size() < bytes) scratch.resize(bytes);
      radixSort(arena.data(), scratch.data(), count, 0);
      return;
    }
    const std::uint8_t* base = arena.data();
    const std::uint32_t rs = recordSize;
    auto less = [&](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      if (!prefixIsWholeKey) {
        int c = compare(base + std::size_t{a.index} * rs, base + std::size_t{b.index} * rs);
        if (c != 0) return c < 0;
      }
      return a.index < b.index;
    };
    std::sort(entries.begin(), entries.end(), less);
  }

  bool openTemp() {
    if (fd >= 0) return true;
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/orbsortXXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    return true;
  }

  // Writes the batch in sorted order as a new run and empties the batch.
  bool spill() {
    if (count == 0) return true;
    if (!openTemp()) return false;
    sortBatch();
    Run run{fileEnd, count};
    std::uint64_t at = fileEnd;
    if (wholeRecordKey) {
      if (!writeAll(fd, arena.data(), std::size_t{count} * recordSize, at)) return false;
      at += std::uint64_t{count} * recordSize;
    } else {
      std::vector<std::uint8_t> out(std::min<std::size_t>(std::size_t{count} * recordSize, 1 << 18));
      std::size_t perWrite = std::max<std::size_t>(1, out.size() / recordSize);
      for (std::size_t i = 0; i < entries.size(); i += perWrite) {
        std::size_t n = std::min(perWrite, entries.size() - i);
        for (std::size_t j = 0; j < n; ++j) std::memcpy(out.data() + j * recordSize, sortedRecord(i + j), recordSize);
        if (!writeAll(fd, out.data(), n * recordSize, at)) return false;
        at += n * recordSize;
      }
    }
    fileEnd = at;
    runs.push_back(run);
    ++spilled;
    entries.clear();
    count = 0;
    return true;
  }

  // One run being merged: a window of its records read from the file.
  struct Cursor {
    std::uint8_t* buffer = nullptr;
    std::size_t bufferRecords = 0;
    std::uint64_t fileOffset = 0;  // next bytes to read
    std::uint64_t unread = 0;      // records still in the file
    std::size_t inBuffer = 0, pos = 0;
    std::size_t rank = 0;          // earlier runs win ties
    const std::uint8_t* current(std::uint32_t rs) const { return buffer + pos * rs; }
  };

  bool refill(Cursor& c) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.bufferRecords, c.unread));
    if (n > 0 && !readAll(fd, c.buffer, n * recordSize, c.fileOffset)) return false;
    c.fileOffset += n * recordSize;
    c.unread -= n;
    c.inBuffer = n;
    c.pos = 0;
    return true;
  }

  // Merges runs [first, last) and hands every record to sink in order. The
  // sink returns 1 to go on, 0 to stop early, -1 on failure.
  template <typename Sink>
  bool merge(std::size_t first, std::size_t last, std::size_t bufferRecords, Sink&& sink) {
    std::size_t k = last - first;
    std::vector<std::uint8_t> space(k * bufferRecords * recordSize);
    std::vector<Cursor> cursors(k);
    std::vector<Cursor*> heap;
    const std::uint32_t rs = recordSize;
    auto before = [&](const Cursor* a, const Cursor* b) {
      int c = compare(a->current(rs), b->current(rs));
      return c < 0 || (c == 0 && a->rank < b->rank);
    };
    auto siftDown = [&](std::size_t i) {
      std::size_t n = heap.size();
      for (;;) {
        std::size_t l = 2 * i + 1, best = i;
        if (l < n && before(heap[l], heap[best])) best = l;
        if (l + 1 < n && before(heap[l + 1], heap[best])) best = l + 1;
        if (best == i) return;
        std::swap(heap[i], heap[best]);
        i = best;
      }
    };
    for (std::size_t i = 0; i < k; ++i) {
      Cursor& c = cursors[i];
      c.buffer = space.data() + i * bufferRecords * recordSize;
      c.bufferRecords = bufferRecords;
      c.fileOffset = runs[first + i].offset;
      c.unread = runs[first + i].records;
      c.rank = i;
      if (!refill(c)) return false;
      if (c.inBuffer > 0) heap.push_back(&c);
    }
    for (std::size_t i = heap.size() / 2; i-- > 0;) siftDown(i);
    while (!heap.empty()) {
      Cursor* top = heap.front();
      int r = sink(top->current(rs));
      if (r < 0) return false;
      if (r == 0) return true;
      if (++top->pos == top->inBuffer && !refill(*top)) return false;
      if (top->inBuffer == 0) {
        heap.front() = heap.back();
        heap.pop_back();
      }
      if (!heap.empty()) siftDown(0);
    }
    return true;
  }

  bool finish(const std::function<bool(const std::uint8_t*)>& out) {
    if (runs.empty()) {  // everything fitted in memory
      sortBatch();
      for (std::size_t i = 0; i < count; ++i)
        if (!out(sortedRecord(i))) break;
      return true;
    }
    if (!spill()) return false;
    std::vector<std::uint8_t>().swap(arena);
    std::vector<std::uint8_t>().swap(scratch);
    std::vector<Entry>().swap(entries);
    std::size_t fanIn = std::clamp<std::size_t>(
        budget / std::max<std::size_t>(std::size_t{recordSize} * 64, 32 << 10), 2, 256);
    std::size_t bufferRecords = std::max<std::size_t>(1, budget / (fanIn + 1) / recordSize);
    while (runs.size() > fanIn) {  // merge passes until one final merge is left
      std::vector<Run> next;
      std::vector<std::uint8_t> outBuf(bufferRecords * recordSize);
      for (std::size_t g = 0; g < runs.size(); g += fanIn) {
        std::size_t last = std::min(runs.size(), g + fanIn);
        if (last - g == 1) {
          next.push_back(runs[g]);
          continue;
        }
        Run merged{fileEnd, 0};
        std::size_t fill = 0;
        std::uint64_t at = fileEnd;
        auto flushOut = [&] {
          bool ok = writeAll(fd, outBuf.data(), fill * recordSize, at);
          at += fill * recordSize;
          fill = 0;
          return ok;
        };
        bool ok = merge(g, last, bufferRecords, [&](const std::uint8_t* rec) {
          std::memcpy(outBuf.data() + fill * recordSize, rec, recordSize);
          ++merged.records;
          if (++fill == bufferRecords && !flushOut()) return -1;
          return 1;
        });
        if (!ok || !flushOut()) return false;
        fileEnd = at;
        next.push_back(merged);
      }
      runs.swap(next);
    }
    return merge(0, runs.size(), bufferRecords,
                 [&](const std::uint8_t* rec) { return out(rec) ? 1 : 0; });
  }
};

ExternalSort::ExternalSort() : impl_(std::make_unique<Impl>()) {}

ExternalSort::~ExternalSort() { end(); }

bool ExternalSort::start(std::uint64_t expectedRecords, std::uint32_t recordSize,
                         std::vector<SortKeyPart> keys, std::size_t memoryBudget) {
  end();
  if (recordSize == 0) return false;
  for (const SortKeyPart& k : keys) {
    if (k.length == 0 || std::uint64_t{k.offset} + k.length > recordSize) return false;
    if (k.kind != kSortBytes && k.kind != kSortUint32) return false;
    if (k.kind == kSortUint32 && k.length != 4) return false;
  }
  const bool plain = keys.size() == 1 && keys[0].kind == kSortBytes && !keys[0].descending && !keys[0].caseless;
  const bool whole = plain && keys[0].offset == 0 && keys[0].length == recordSize;
  // Sorting in memory takes an entry per record, or for whole-record keys
  // the radix passes' copy.
  std::size_t perRecord = std::size_t{recordSize} + (!whole ? sizeof(Entry) : recordSize);
  std::size_t capacity = std::min<std::size_t>(memoryBudget / perRecord, UINT32_MAX);
  if (capacity < 2) return false;
  Impl& s = *impl_;
  s.spilled = 0;
  s.recordSize = recordSize;
  s.keys = std::move(keys);
  s.budget = memoryBudget;
  s.batchCapacity = capacity;
  s.plainMemcmp = plain;
  s.wholeRecordKey = whole;
  s.prefixIsWholeKey = s.keys.empty() || (s.keys.size() == 1 && (s.keys[0].kind == kSortUint32 ||
                                                                 s.keys[0].length <= 8));
  std::size_t reserve = static_cast<std::size_t>(std::min<std::uint64_t>(expectedRecords, capacity));
  if (!whole) s.entries.reserve(reserve);
  s.arena.reserve(reserve * recordSize);
  s.started = true;
  return true;
}

bool ExternalSort::add(const void* records, std::size_t count) {
  Impl& s = *impl_;
  if (!s.started) return false;
  const auto* in = static_cast<const std::uint8_t*>(records);
  const std::size_t rs = s.recordSize;
  while (count > 0) {
    if (s.count == s.batchCapacity && !s.spill()) return false;
    std::size_t take = std::min(count, s.batchCapacity - s.count);
    std::size_t needed = (std::size_t{s.count} + take) * rs;
    if (s.arena.size() < needed) {
      std::size_t grown = std::max(needed, std::min(s.arena.size() * 2, s.batchCapacity * rs));
      s.arena.resize(grown);
    }
    std::memcpy(s.arena.data() + std::size_t{s.count} * rs, in, take * rs);
    for (std::size_t i = 0; i < take && !s.wholeRecordKey; ++i) {
      const std::uint8_t* rec = s.arena.data() + (std::size_t{s.count} + i) * rs;
      s.entries.push_back(Entry{s.prefixOf(rec), static_cast<std::uint32_t>(s.count + i)});
    }
    s.count += static_cast<std::uint32_t>(take);
    in += take * rs;
    count -= take;
  }
  return true;
}

bool ExternalSort::finish(const std::function<bool(const std::uint8_t* record)>& out) {
  if (!impl_->started) return false;
  impl_->started = false;  // one delivery per start
  return impl_->finish(out);
}

void ExternalSort::end() {
  Impl& s = *impl_;
  if (s.fd >= 0) ::close(s.fd);
  std::size_t spilled = s.spilled;
  s = Impl{};
  s.spilled = spilled;
}

std::size_t ExternalSort::runCount() const { return impl_->spilled; }

}  // namespace orb

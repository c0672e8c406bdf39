// Host runtime workloads:
//   Sort/<budget MiB>        1,000,000 records of 16 bytes (8 key bytes and a
//                            32-bit number, as the index build sorts them)
//   PageCacheHit             random reads of cached 1024-byte index pages
//   PageCacheMiss            reads that evict and load (cache of 64 pages)
//   BlockCacheSequential     100-byte records read in file order, file cached
//   BlockCacheRandomRecord   random 100-byte records of a cached 4 MiB file
//   BlockCacheWriteRecord    sequential record writes (marking blocks changed)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/io/block_cache.h"
#include "host/io/file_io.h"
#include "host/io/page_cache.h"
#include "host/io/sort.h"

namespace {

using namespace orb;

// Owns a temporary directory and the open file in it, filled with pseudo-random bytes from a fixed
// seed so that each run reads the same contents. The destructor closes the handle and then deletes
// the directory.
struct ScratchFile {
  std::string dir;
  fileio::Handle h = fileio::kInvalidHandle;
  explicit ScratchFile(std::size_t bytes) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbbench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    h = fileio::create(dir + "/B.DBF", "", fileio::kCreate | fileio::kReadWrite);
    std::vector<std::uint8_t> data(bytes);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    (void)fileio::write(h, data.data(), static_cast<std::uint32_t>(bytes));
  }
  ~ScratchFile() {
    (void)fileio::close(h);
    std::filesystem::remove_all(dir);
  }
};

void Sort(benchmark::State& state) {
  constexpr std::size_t kCount = 1'000'000;
  constexpr std::uint32_t kRec = 16;
  std::vector<std::uint8_t> in(kCount * kRec);
  std::mt19937 rng(7);
  // Builds each record as 8 random capital letters, the record number from 1 up in native byte
  // order, and 4 bytes left at zero. This happens before the timed loop.
  for (std::size_t i = 0; i < kCount; ++i) {
    std::uint8_t* r = in.data() + i * kRec;
    for (int j = 0; j < 8; ++j) r[j] = static_cast<std::uint8_t>('A' + rng() % 26);
    std::uint32_t recno = static_cast<std::uint32_t>(i + 1);
    std::memcpy(r + 8, &recno, 4);
  }
  // The argument is in MiB. The input takes 16,000,000 bytes, so 64 (67,108,864 bytes) is more
  // than all of it, while 8 (8,388,608) and 1 are less.
  std::size_t budget = static_cast<std::size_t>(state.range(0)) << 20;
  std::size_t runs = 0;
  for (auto _ : state) {
    ExternalSort sort;
    // Orders by the 8 letters and then by the number. Numbers are unique, so no two records
    // compare equal and the result has just one valid order.
    if (!sort.start(kCount, kRec, {{0, 8, kSortBytes}, {8, 4, kSortUint32}}, budget)) std::abort();
    // Adds batches of 4096 records: 244 full ones and a last one of 576, which std::min cuts to
    // size.
    for (std::size_t i = 0; i < kCount; i += 4096)
      if (!sort.add(in.data() + i * kRec, std::min<std::size_t>(4096, kCount - i))) std::abort();
    std::uint64_t sum = 0;
    if (!sort.finish([&](const std::uint8_t* r) { return sum += r[0], true; })) std::abort();
    benchmark::DoNotOptimize(sum);
    runs = sort.runCount();
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(Sort)->Arg(64)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

// Shared body of the hit and miss cases; only the capacity differs. 4096 pages hold the whole file
// of 1024, while 64 hold a sixteenth of it, so about 94% of the random reads miss.
void PageCacheLookups(benchmark::State& state, std::size_t capacity) {
  constexpr std::uint32_t kPages = 1024;
  // Declared before the cache, so the cache is destroyed first, while the handle is still open.
  ScratchFile file(std::size_t{kPages} * kPageSize);
  PageCache cache(capacity);
  std::mt19937 rng(3);
  // Drawn ahead so that the generator is not timed. The size is a power of two, which lets the
  // mask 0xFFFF wrap the index: read 65,536 uses entry 0 again.
  std::vector<std::uint32_t> offsets(1 << 16);
  for (auto& o : offsets) o = (rng() % kPages) * kPageSize;
  std::size_t i = 0;
  for (auto _ : state) {
    PageCache::Page* p = cache.read(file.h, offsets[i++ & 0xFFFF], false);
    benchmark::DoNotOptimize(PageCache::data(p)[0]);
    // Gives back the pin taken by read, after the last use of the page's data.
    cache.unpin(p);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
void PageCacheHit(benchmark::State& state) { PageCacheLookups(state, 4096); }
void PageCacheMiss(benchmark::State& state) { PageCacheLookups(state, 64); }
BENCHMARK(PageCacheHit);
BENCHMARK(PageCacheMiss);

constexpr std::uint32_t kFileBytes = 4 << 20;
constexpr std::uint32_t kRecord = 100;

void BlockCacheSequential(benchmark::State& state) {
  ScratchFile file(kFileBytes);
  BlockCache cache(4096);
  std::uint8_t rec[kRecord];
  std::uint64_t at = 0;
  for (auto _ : state) {
    // The file holds 41,943 whole records and 4 bytes more. The read at 4,194,300 cannot fill the
    // record, so the position returns to 0 and the increment below makes the next read start at
    // 100.
    if (cache.read(file.h, at, rec, kRecord) != kRecord) at = 0;
    benchmark::DoNotOptimize(rec[0]);
    at += kRecord;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BlockCacheSequential);

void BlockCacheRandomRecord(benchmark::State& state) {
  ScratchFile file(kFileBytes);
  BlockCache cache(4096);
  std::mt19937 rng(5);
  std::vector<std::uint32_t> offsets(1 << 16);
  // Record indexes run from 0 to 41,941, so the highest read ends at byte 4,194,200, inside the
  // file.
  for (auto& o : offsets) o = (rng() % (kFileBytes / kRecord - 1)) * kRecord;
  std::uint8_t rec[kRecord];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.read(file.h, offsets[i++ & 0xFFFF], rec, kRecord));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BlockCacheRandomRecord);

void BlockCacheWriteRecord(benchmark::State& state) {
  ScratchFile file(kFileBytes);
  BlockCache cache(4096);
  std::uint8_t rec[kRecord] = {};
  std::uint64_t at = 0;
  for (auto _ : state) {
    if (!cache.write(file.h, at, rec, kRecord)) std::abort();
    at += kRecord;
    // Wraps before a write could pass the end: after the record at 4,194,200 the next would end at
    // 4,194,400, beyond 4,194,304, so the file never grows.
    if (at + kRecord > kFileBytes) at = 0;
  }
  (void)cache.flushFile(file.h, true);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BlockCacheWriteRecord);

}  // namespace

BENCHMARK_MAIN();

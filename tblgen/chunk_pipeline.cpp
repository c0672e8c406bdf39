#include "tblgen/chunk_pipeline.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace orb::tblgen {
namespace {

// Waits until done() holds: spins, then yields, then naps. Chunks change
// hands a few hundred times a second; waking a sleeping thread through the
// kernel costs more than that on a virtual machine, so nobody sleeps in the
// kernel while a hand-over is near.
template <typename Done>
void awaitUntil(Done done) {
  for (int i = 0; i < 64; ++i)
    if (done()) return;
  for (int i = 0; i < 100; ++i) {
    if (done()) return;
    std::this_thread::yield();
  }
  while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// Chunk n lives in slot n % slots and goes through these stages, each the
// slot's stage counter:
//   4n + 1  filled by the caller: record range and generator state set
//   4n + 2  composed by a worker
//   4n + 3  records being written by the caller; memo runs may be written
//   4n + 4  memo runs written: the slot is free for chunk n + slots
// A free slot before its first chunk holds 0.
struct Stages {
  explicit Stages(std::size_t slots) : stage(new std::atomic<std::uint64_t>[slots]), count(slots) {
    for (std::size_t i = 0; i < slots; ++i) stage[i].store(0);
  }
  std::atomic<std::uint64_t>& of(std::uint64_t n) { return stage[n % count]; }
  std::uint64_t freeFor(std::uint64_t n) const { return n >= count ? 4 * (n - count) + 4 : 0; }

  std::unique_ptr<std::atomic<std::uint64_t>[]> stage;
  std::size_t count;
  std::atomic<std::uint64_t> nextToCompose{0};
  std::atomic<bool> abort{false};
  std::atomic<bool> memoFailed{false};
};

}  // namespace

unsigned ChunkPipeline::defaultWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 2 ? 1 : std::min(cores - 1, 4u);
}

ChunkPipeline::ChunkPipeline(const Settings& settings, OutputFiles& out, std::vector<Chunk>& chunks,
                             unsigned workers)
    : settings_(settings), out_(out), chunks_(chunks), workers_(workers) {}

bool ChunkPipeline::run(const GeneratorState& start, const std::function<void(std::uint32_t)>& afterRecord) {
  const std::uint32_t total = settings_.recordCount;
  const std::uint32_t perChunk = out_.chunkRecords();
  const std::uint64_t chunkCount = (static_cast<std::uint64_t>(total) + perChunk - 1) / perChunk;
  const bool memo = settings_.hasMemo();
  Stages st(chunks_.size());

  auto compose = [&] {
    for (;;) {
      const std::uint64_t n = st.nextToCompose.fetch_add(1);
      if (n >= chunkCount) return;
      awaitUntil([&] { return st.abort.load() || st.of(n).load(std::memory_order_acquire) == 4 * n + 1; });
      if (st.abort.load()) return;
      out_.compose(chunks_[n % st.count]);
      st.of(n).store(4 * n + 2, std::memory_order_release);
    }
  };
  auto writeMemos = [&] {
    for (std::uint64_t n = 0; n < chunkCount; ++n) {
      awaitUntil([&] { return st.abort.load() || st.of(n).load(std::memory_order_acquire) == 4 * n + 3; });
      if (st.abort.load()) return;
      if (!st.memoFailed.load() && !out_.writeMemo(chunks_[n % st.count])) st.memoFailed.store(true);
      st.of(n).store(4 * n + 4, std::memory_order_release);
    }
  };

  std::vector<std::thread> threads;
  bool parallel = true;
  try {
    if (memo) threads.emplace_back(writeMemos);
    for (unsigned i = 0; i < workers_; ++i) threads.emplace_back(compose);
  } catch (...) {
    parallel = false;  // the threads that started leave at the abort below
  }
  auto stopThreads = [&] {
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  if (!parallel || workers_ == 0) {
    st.abort.store(true);
    stopThreads();
    parallel = false;
  }

  // Writes chunk n (the chunks go out in order) and reports its records.
  auto writeOut = [&](std::uint64_t n) {
    Chunk& c = chunks_[n % st.count];
    if (parallel) {
      awaitUntil([&] { return st.of(n).load(std::memory_order_acquire) == 4 * n + 2; });
      st.of(n).store(4 * n + (memo ? 3 : 4), std::memory_order_release);
      if (st.memoFailed.load()) return false;
    } else if (!out_.writeMemo(c)) {
      return false;
    }
    if (!out_.writeData(c)) return false;
    for (std::uint32_t i = 0; i < c.count; ++i) afterRecord(c.firstNumber + i);
    return true;
  };

  bool ok = true;
  RecordSkipper skipper(settings_);
  GeneratorState state = start;
  std::uint32_t next = 1;  // first record of chunk n
  for (std::uint64_t n = 0; n < chunkCount && ok; ++n) {
    if (n >= st.count && !writeOut(n - st.count)) {
      ok = false;
      break;
    }
    if (parallel) awaitUntil([&] { return st.of(n).load(std::memory_order_acquire) == st.freeFor(n); });
    Chunk& c = chunks_[n % st.count];
    c.start = state;
    c.firstNumber = next;
    c.count = std::min<std::uint32_t>(perChunk, total - next + 1);
    if (parallel) {
      st.of(n).store(4 * n + 1, std::memory_order_release);
    } else {
      out_.compose(c);
    }
    if (n + 1 < chunkCount) state = skipper.skip(state, c.count);
    next += c.count;
  }
  const std::uint64_t firstUnwritten = chunkCount > st.count ? chunkCount - st.count : 0;
  for (std::uint64_t n = firstUnwritten; n < chunkCount && ok; ++n) ok = writeOut(n);

  if (!ok) st.abort.store(true);
  stopThreads();
  return ok && !st.memoFailed.load();
}

}  // namespace orb::tblgen

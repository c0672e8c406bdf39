// Makes all records of a run and writes them in order. Records are made in
// chunks on worker threads, each chunk from the generator state that
// RecordSkipper computes for its first record, while the calling thread
// writes the finished chunks in record order. A fixed pool of chunks bounds
// memory whatever the record count.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tblgen/output_files.h"

namespace orb::tblgen {

class ChunkPipeline {
 public:
  // Chunks in the pool for a given number of workers.
  static std::size_t poolSize(unsigned workers) { return workers + 2; }
  // Workers for this machine: the cores but one, from 1 to 4.
  static unsigned defaultWorkers();

  // chunks: the pool, buffers taken by OutputFiles.
  ChunkPipeline(const Settings& settings, OutputFiles& out, std::vector<Chunk>& chunks, unsigned workers);

  // Makes and writes records 1 to the record count, starting from start.
  // afterRecord(k) is called, in order, for every record k once it is
  // written. False after a write failure (its message is out).
  [[nodiscard]] bool run(const GeneratorState& start, const std::function<void(std::uint32_t)>& afterRecord);

 private:
  const Settings& settings_;
  OutputFiles& out_;
  std::vector<Chunk>& chunks_;
  unsigned workers_;
};

}  // namespace orb::tblgen

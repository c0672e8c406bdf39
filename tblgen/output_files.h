// Writes the table and its memo file: create both, write the memo file
// header and the table header, then the records in chunks, then finish.
// Every failure writes its message to the error stream and returns false;
// files are left as far as they were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tblgen/record_maker.h"
#include "tblgen/settings.h"

namespace orb::tblgen {

// An owned file descriptor.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates path for reading and writing. False on failure.
  [[nodiscard]] bool create(const std::string& path);
  // Writes all n bytes; false when the file takes fewer.
  [[nodiscard]] bool write(const void* data, std::size_t n);
  // False when the close reports an error.
  [[nodiscard]] bool close();

 private:
  int fd_ = -1;
};

// A stretch of consecutive records with their memo runs, in the bytes they
// take in the two files. Its buffers are sized once for kChunkRecords.
struct Chunk {
  GeneratorState start;           // before record firstNumber
  std::uint32_t firstNumber = 0;
  std::uint32_t count = 0;        // records held, at most the chunk's capacity
  std::unique_ptr<std::uint8_t[]> data;  // count * record length
  std::unique_ptr<std::uint8_t[]> memo;  // count * run size (with a memo file)
};

class OutputFiles {
 public:
  explicit OutputFiles(const Settings& settings);

  // The run's steps, in this order.
  [[nodiscard]] bool create();
  // Writes the memo file header and takes the memo buffers of the chunks.
  [[nodiscard]] bool startMemo(std::vector<Chunk>& chunks);
  [[nodiscard]] bool writeTableHeader();
  // Takes the data buffers of the chunks.
  [[nodiscard]] bool takeDataBuffers(std::vector<Chunk>& chunks);

  // Records per chunk: about kChunkBytes of output each.
  std::uint32_t chunkRecords() const { return chunkRecords_; }
  static constexpr std::size_t kChunkBytes = 1 << 20;

  // Makes the records of a chunk with their memo runs, references and
  // enciphering. Safe to call for different chunks at the same time.
  void compose(Chunk& chunk) const;
  // Write a composed chunk's records to the table and its runs to the memo
  // file. The two may run at the same time on different threads.
  [[nodiscard]] bool writeData(const Chunk& chunk);
  [[nodiscard]] bool writeMemo(const Chunk& chunk);

  // Writes the end mark and closes both files.
  [[nodiscard]] bool finish();

 private:
  void completeRecord(std::uint32_t k, std::uint8_t* rec, std::uint8_t* run, std::string_view note) const;
  [[nodiscard]] bool failMemo(int step) const;

  const Settings& settings_;
  const std::string memoName_;
  const std::size_t runSize_;  // bytes of one record's memo run, 0 without a memo file
  const std::uint32_t chunkRecords_;
  OutputFile data_;
  OutputFile memo_;
};

}  // namespace orb::tblgen

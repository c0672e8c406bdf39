// The host's external sort: fixed-size records ordered by key parts.
//
// Records are added in batches; when the memory budget is exceeded the
// buffered records are sorted and spilled as a run to a temporary file; at the
// end the runs are merged k ways and every record is handed to the callback in
// key order. Equal keys keep their input order (the sort is stable).
// Temporary files go to TMPDIR (else /tmp) and are unlinked as soon as they
// are made. Each start() allows one finish(); the record pointer given to the
// callback is valid only during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orb {

struct SortKeyPart {
  std::uint32_t offset = 0;  // within the record
  std::uint32_t length = 0;  // bytes
  std::uint16_t kind = 1;    // kSortBytes or kSortUint32
  bool descending = false;
  bool caseless = false;     // bytes compared as upper case
};

inline constexpr std::uint16_t kSortBytes = 1;     // unsigned bytes, memcmp order
inline constexpr std::uint16_t kSortUint32 = 129;  // unsigned 32-bit little-endian number

class ExternalSort {
 public:
  ExternalSort();
  ~ExternalSort();
  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

  // Returns false for an unusable request (zero record size, a key part
  // beyond the record, a budget too small for two records).
  [[nodiscard]] bool start(std::uint64_t expectedRecords, std::uint32_t recordSize,
                           std::vector<SortKeyPart> keys, std::size_t memoryBudget);
  // Adds `count` records laid end to end. False on a temporary-file failure.
  [[nodiscard]] bool add(const void* records, std::size_t count = 1);
  // Delivers all records in order; the callback returns false to stop early.
  // False on a temporary-file failure.
  [[nodiscard]] bool finish(const std::function<bool(const std::uint8_t* record)>& out);
  // Releases buffers and removes temporary files (also done by the destructor).
  void end();

  std::size_t runCount() const;  // runs spilled so far (for tests)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orb

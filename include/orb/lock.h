// Locks as guards: a RecordLock or FileLock holds its lock from the call
// that granted it (Table::LockRecord, Table::LockFile) until Release() or
// its destruction. Guards move; they do not copy.
//
// Locks are the table's byte-range locks: they exclude other processes.
// Within one process, locks are the process's: two Table objects on one
// file in one process do not exclude each other (open a table once per
// process and share the object).
//
// REQUIRES: a guard is released or destroyed before its table.
// Thread safety: as the table's (engine.h).
#pragma once

#include <cstdint>

#include "orb/export.h"
#include "orb/status.h"

namespace orb {

class Table;

class ORB_EXPORT RecordLock {
 public:
  RecordLock() = default;  // holds nothing
  RecordLock(RecordLock&& other) noexcept;
  RecordLock& operator=(RecordLock&& other) noexcept;  // releases what this held
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock();

  bool held() const { return table_ != nullptr; }
  std::uint32_t recno() const { return recno_; }
  // Unlocks now and reports how (an OK status when nothing was held).
  Status Release();

 private:
  friend class Table;
  Table* table_ = nullptr;
  std::uint32_t recno_ = 0;
};

class ORB_EXPORT FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const { return table_ != nullptr; }
  Status Release();

 private:
  friend class Table;
  Table* table_ = nullptr;
};

}  // namespace orb

// The work area: one per open table, host head first, then the DBF layer's,
// the index driver's and the optimizer's fields. Every method takes it first.
//
// The host allocates it value-initialised (every number 0, every pointer
// null) after asking the driver's structSize, and releases it after close.
// The layers keep their state here under the names below; state that
// belongs to a higher layer (index, memo, optimizer) hangs off an extension
// object that layer owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/io/file_io.h"
#include "host/rdd/method_table.h"
#include "host/core/value.h"

namespace orb {

struct MemoInterface;  // the memo engine's ten operations
struct ScanInterface;  // the index scan interface

// Base of per-layer extension state, destroyed with the work area.
struct AreaExtension {
  virtual ~AreaExtension() = default;
};

// One node of the record-lock list.
struct LockNode {
  LockNode* next = nullptr;
  std::uint32_t record = 0;
};

struct WorkArea {
  WorkArea() = default;
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // ---- host-owned head ----
  const MethodTable* methods = nullptr;  // the finished method table
  std::uint16_t areaNumber = 0;          // 1-based
  std::string aliasName;                 // upper case
  std::string driverName;                // registry name the area was opened with
  std::uint16_t fieldExtent = 0;
  std::uint16_t fieldCount = 0;
  std::vector<FieldInfo> fields;         // host field descriptors
  std::unique_ptr<Value> resultItem;     // receives evaluation results (newArea)
  std::uint16_t atTop = 0, atBottom = 0;
  std::uint16_t isBof = 0, isEof = 0, isFound = 0;
  FilterInfo filter;                     // skip tests filter.block
  ScopeInfo locate;                      // the LOCATE condition and scope
  std::vector<std::unique_ptr<Relation>> relations;  // relations where this area is the parent
  WorkArea* parentArea = nullptr;        // the parent when this area is a relation's child
  bool hostOpen = false;                 // the host's open bookkeeping done (alias registered)
  // Trigger calls of this area running. While it is above zero an operation
  // of the area is in progress, so a close asked for then (by the trigger)
  // takes the area out of the table but keeps the object alive: see
  // areas::retire.
  std::uint16_t eventDepth = 0;
  bool closing = false;                  // the host's close of this area is running
  bool closedInEvent = false;            // closed by its own trigger; every method now fails

  // ---- DBF layer (OBDBF) ----
  std::uint8_t header[32] = {};          // image of the file header
  std::vector<std::uint16_t> fieldOffsets;
  std::uint32_t headerLength = 0;
  std::uint32_t recordLength = 0;        // including the deletion byte
  std::uint32_t recordCount = 0;
  std::uint32_t recordNumber = 0;        // recordCount + 1 = phantom record
  fileio::Handle tableHandle = fileio::kInvalidHandle;
  std::uint16_t hasMemo = 0;
  fileio::Handle memoHandle = fileio::kInvalidHandle;
  std::uint16_t memoBlockSize = 0;       // bytes per block of the open memo file
  std::uint16_t isShared = 0;
  std::uint16_t isReadOnly = 0;
  std::uint16_t isPositioned = 0;
  std::uint16_t isDeleted = 0;
  std::uint16_t fileLocked = 0;
  std::uint32_t appendLockRecord = 0;
  std::uint16_t headerDirty = 0;
  std::uint16_t recordHot = 0;
  std::uint16_t recordAppended = 0;
  std::vector<std::uint8_t> recordBuffer;
  std::uint16_t bufferValid = 0;
  // The table variant's layout beyond the fields (Visual FoxPro tables:
  // driver/vfp_format.h); null for the plain variants.
  std::unique_ptr<AreaExtension> variantState;
  Relation* pendingRelation = nullptr;
  // Exclusive mode: whole records found in the file past the header's count
  // at open (they are kept: nothing may write the end mark over them); the
  // count on disk after the last good write-back; the file length the file
  // system has been asked to hold room for.
  std::uint32_t uncountedRecords = 0;
  // Records the header counted at open beyond those the file holds (the
  // file was cut): the area reads what is there and writes nothing until
  // the count is repaired.
  std::uint32_t missingRecords = 0;
  std::uint32_t durableCount = 0;
  std::uint64_t reservedLength = 0;
  // Shared read-only mode: records read ahead for a forward walk in natural
  // order (readWindowFirst .. + readWindowCount - 1, as stored), and the
  // record read last.
  std::vector<std::uint8_t> readWindow;
  std::uint32_t readWindowFirst = 0;
  std::uint32_t readWindowCount = 0;
  std::uint32_t lastRecordRead = 0;

  // ---- index driver (ORBOBX) ----
  std::uint16_t currentOrder = 0;        // 0 = natural order
  std::uint16_t orderCount = 0;
  std::unique_ptr<AreaExtension> indexState;  // order table, index files, tags

  // ---- DBF layer, continued ----
  std::string fileName;                  // full table file name
  std::uint16_t lockCount = 0;
  LockNode* lockListHead = nullptr;
  LockNode* lockListTail = nullptr;
  std::unique_ptr<AreaExtension> memoControl;  // the memo engine's control block
  ScanInterface* scanInterface = nullptr;
  std::unique_ptr<AreaExtension> optimizerState;
  std::uint16_t triggersActive = 0;
  std::string triggerFunction;           // "" = none
  std::uint8_t encryptionOn = 0;
  std::uint8_t areaPassword[8] = {};     // the table key
  const MemoInterface* memoInterface = nullptr;

  // Free use by layers above for state not listed (kept short).
  std::unique_ptr<AreaExtension> servicesState;
};

}  // namespace orb

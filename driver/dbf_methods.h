// OBDBF's method implementations and the internal operations they share
// (record I/O, header I/O, count refresh, locks). Higher layers (the index
// driver) reach OBDBF's behaviour through its table, never through these.
#pragma once

#include <cstdint>
#include <vector>

#include "host/rdd/method_table.h"
#include "host/rdd/workarea.h"

namespace orb::driver {

// ---- record I/O (record_io.cpp) ----
// Fills the record buffer for recordNumber (nothing for the phantom record).
[[nodiscard]] ErrCode readRecord(WorkArea* a);
// Writes the record buffer to recordNumber.
[[nodiscard]] ErrCode writeRecord(WorkArea* a);
// Reads the 32-byte header; 1012 on a short read or refused version byte.
[[nodiscard]] ErrCode readHeader(WorkArea* a);
// Writes the header with a fresh version byte and date.
[[nodiscard]] ErrCode writeHeader(WorkArea* a);
// recordCount from the file length.
[[nodiscard]] ErrCode refreshRecordCount(WorkArea* a);
// Writes 0x1A behind the last record and cuts the file there.
[[nodiscard]] ErrCode writeEndMark(WorkArea* a);
// Exclusive mode: writes the cached blocks of the table back (with drop,
// forgets them). On failure raises 1011 with the system's error and cuts
// recordCount to the records wholly on disk, never below durableCount.
[[nodiscard]] ErrCode writeBackTable(WorkArea* a, bool drop);
// Exclusive mode: asks the file system for room for one more record, so
// that a full disk fails the append rather than a later write-back.
[[nodiscard]] ErrCode reserveForAppend(WorkArea* a);
// The record count from the file's length (obdbf::adoptFileRecordCount).
ErrCode adoptFileRecordCount(WorkArea* a);
// Raises 1027: the area holds uncounted records, so it may not append or pack.
ErrCode refuseUncountedRecords(WorkArea* a);
// Raises 1028 when the area's file holds fewer records than its header
// counted at open (any write is refused until the count is repaired); 0
// otherwise.
ErrCode refuseIfMissingRecords(WorkArea* a);
// The cipher scratch buffer, grown to at least n bytes.
std::vector<std::uint8_t>& cipherScratch(std::size_t n);
// Settles a pending relational positioning through the method table.
inline ErrCode settle(WorkArea* a) {
  return a->pendingRelation ? a->methods->forceRelation(a) : 0;
}

// ---- locking (locking.cpp) ----
inline constexpr std::uint32_t kLockBase = 1000000000u;       // header region; record r at base + r
inline constexpr std::uint32_t kFileLockOffset = 1000000001u;
inline constexpr std::uint32_t kFileLockLength = 1000000000u;
bool isRecordLocked(const WorkArea* a, std::uint32_t record);
[[nodiscard]] bool headerLock(WorkArea* a);
void headerUnlock(WorkArea* a);
// The shared-mode lock part of append; sets *headerLocked when the header
// lock is held on return (the caller writes the record, then unlocks).
[[nodiscard]] ErrCode appendLocks(WorkArea* a, bool releaseLocks, bool* headerLocked);

// ---- methods ----
ErrCode bof(WorkArea* a, std::uint16_t* flag);
ErrCode eof(WorkArea* a, std::uint16_t* flag);
ErrCode found(WorkArea* a, std::uint16_t* flag);
ErrCode goBottom(WorkArea* a);
ErrCode goTo(WorkArea* a, std::uint32_t record);
ErrCode goToId(WorkArea* a, const Value* id);
ErrCode goTop(WorkArea* a);
ErrCode skip(WorkArea* a, std::int32_t n);
ErrCode skipRaw(WorkArea* a, std::int32_t n);
ErrCode addField(WorkArea* a, FieldInfo* info);
ErrCode append(WorkArea* a, bool releaseLocks);
ErrCode deleteRecord(WorkArea* a);
ErrCode deleted(WorkArea* a, std::uint16_t* flag);
ErrCode flush(WorkArea* a);
ErrCode getValue(WorkArea* a, std::uint16_t field, Value* item);
ErrCode getValueLength(WorkArea* a, std::uint16_t field, std::uint32_t* length);
ErrCode goCold(WorkArea* a);
ErrCode goHot(WorkArea* a);
ErrCode putRecord(WorkArea* a, const std::uint8_t* buffer);
ErrCode putValue(WorkArea* a, std::uint16_t field, Value* item);
ErrCode recall(WorkArea* a);
ErrCode recordCount(WorkArea* a, std::uint32_t* count);
ErrCode recordNumber(WorkArea* a, Value* item);
ErrCode setFieldExtent(WorkArea* a, std::uint16_t count);
ErrCode close(WorkArea* a);
ErrCode create(WorkArea* a, OpenInfo* info);
ErrCode info(WorkArea* a, std::uint16_t code, Value* item);
ErrCode newArea(WorkArea* a);
ErrCode open(WorkArea* a, OpenInfo* info);
ErrCode structSize(WorkArea* a, std::uint16_t* size);
ErrCode sysName(WorkArea* a, std::string* name);
ErrCode pack(WorkArea* a);
ErrCode sort(WorkArea* a, SortInfo* info);
ErrCode transfer(WorkArea* a, TransferInfo* info);
ErrCode transferRecord(WorkArea* a, TransferInfo* info);
ErrCode zap(WorkArea* a);
ErrCode childEnd(WorkArea* a, Relation* relation);
ErrCode childStart(WorkArea* a, Relation* relation);
ErrCode childSync(WorkArea* a, Relation* relation);
ErrCode forceRelation(WorkArea* a);
ErrCode setFilter(WorkArea* a, FilterInfo* info);
ErrCode lock(WorkArea* a, LockInfo* info);
ErrCode unlock(WorkArea* a, std::uint32_t record);

}  // namespace orb::driver

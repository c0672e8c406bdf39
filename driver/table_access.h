// What the DBF layer offers the layers above besides its method table: the
// records in bulk for index builds, and the cut of the table file after pack
// and zap. The layers above reach the table file only through these.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/core/status.h"

namespace orb {
struct WorkArea;
}

namespace orb::driver {

class RewriteCompanion;

enum class ScanResult {
  kDone,             // every record was visited
  kStopped,          // the visitor returned false
  kWriteBackFailed,  // the table's cached blocks could not be written
  kShortFile,        // the file holds fewer records than the table counts
  kMoveFailed,       // a record could not be read through the layer's goTo
};

// Writes the table's cached blocks to the file (not a commit to disk, which
// would cost a sync of the whole file), so that reads of the file see them.
[[nodiscard]] bool writeBackTable(WorkArea* a);

// Called with each record's number and bytes (the deletion byte first);
// false stops the scan.
using RecordVisitor = std::function<bool(std::uint32_t record, const std::uint8_t* bytes)>;

// Visits records 1 .. recordCount in order. The cached blocks of the table go
// out first (writeBackTable); a plain table is then read
// in whole blocks straight from the file, an enciphered one record by record
// through goTo. With loadRecord, each record is also the area's current
// record while it is visited, so expressions read it; afterwards the area is
// at the phantom record (or wherever goTo left it).
ScanResult scanRecords(WorkArea* a, bool loadRecord, const RecordVisitor& visit);

// Whether scanRecords hands the visitor the bytes as stored in the file.
bool scanGivesStoredBytes(const WorkArea* a);

// Asked by a shared append before it writes its record and the count (and
// before any lock of the append is taken): a layer above that must add to
// its own files for every record refuses here, with its error reported, the
// append it has no room for. Set once by that layer at registration; null
// asks nothing.
using SharedAppendCheck = ErrCode (*)(WorkArea* a);
void setSharedAppendCheck(SharedAppendCheck check);
SharedAppendCheck sharedAppendCheck();

// PACK of an exclusive table: the records not deleted are rewritten into a
// new table that replaces the old one (table_rewrite.h), with the
// companions' new files (rebuilt indexes) replacing theirs in the same
// commit. Refuses uncounted records; runs the pack trigger first. Leaves
// the area on record 1.
[[nodiscard]] ErrCode packTable(WorkArea* a, const std::vector<RewriteCompanion*>& companions);

// Cuts an exclusive table file one byte past its records (room for the end
// mark); cached blocks reaching past the cut are written and forgotten first.
[[nodiscard]] ErrCode cutAfterRecords(WorkArea* a);

}  // namespace orb::driver

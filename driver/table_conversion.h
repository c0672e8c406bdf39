// Whole-table conversion between record forms: every record of a table read
// in one form (plain, or enciphered with one key) and written in another.
//
// Crash safety: a whole-table rewrite (table_rewrite.h). The converted
// table is written into a new file beside the old one (same name, extension
// ".$DB"), made durable, and then moved over the old file in one atomic
// rename. A failure or a kill at any moment therefore leaves the table
// wholly in its old form or wholly in its new one; at worst a stray ".$DB"
// file remains, which the next rewrite overwrites.
//
// What changes: the deletion bytes and field bytes of the records, the
// version byte (0x06 / 0x03 without a memo file; the memo engine's choice
// with one, 0xE6 / 0xE5 for OBT) and the header date. Every other byte of
// the file (descriptors, reserved header bytes, whatever follows the last
// record) is copied as it stands. The memo file and the index files are not
// touched: memo text is kept plain and index keys are built from deciphered
// records, so both stay valid.
#pragma once

#include "driver/table_rewrite.h"
#include "host/core/status.h"
#include "host/rdd/workarea.h"

namespace orb::driver {

// Rewrites every record of the area's table from form `from` to form `to`,
// and leaves the area in form `to` (encryptionOn, areaPassword, version
// byte). Requires an exclusive, writable table; writes pending record
// changes and commits the table first. On failure the table file is the old
// one, the area keeps its old form, and the error has been raised.
[[nodiscard]] ErrCode convertTable(WorkArea* a, const RecordForm& from, const RecordForm& to);

// Whether the area's records, read in its form now, look like records: in
// a sample of up to 64 of them (spread over the table) numbers, dates and
// logicals parse and text holds no control characters. A wrong password
// deciphers to bytes that fail this; false when fewer than 9 in 10 of the
// sampled records pass. True for a table without records. The area is left
// on the record it was on.
bool recordsLookRight(WorkArea* a);

}  // namespace orb::driver

// Whole-table conversion: a rewrite that changes the form of every record.
#include "driver/table_conversion.h"

#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/memo_interface.h"

namespace orb::driver {
namespace {

// The version byte the table gets in form `to`.
std::uint8_t versionFor(WorkArea* a, const RecordForm& to) {
  const std::uint8_t kept = a->header[kHdrVersion];
  const std::uint8_t on = a->encryptionOn;
  a->encryptionOn = to.enciphered ? 1 : 0;
  if (a->hasMemo) memoOf(a).setVersion(a);
  else a->header[kHdrVersion] = to.enciphered ? kVersionEnciphered : kVersionPlain;
  const std::uint8_t v = a->header[kHdrVersion];
  a->header[kHdrVersion] = kept;
  a->encryptionOn = on;
  return v;
}

}  // namespace

ErrCode convertTable(WorkArea* a, const RecordForm& from, const RecordForm& to) {
  TableRewrite w;
  w.to = to;
  w.version = versionFor(a, to);
  w.keepTail = true;
  // The area reads in form `from`.
  const RecordForm kept = areaRecordForm(a);
  a->encryptionOn = from.enciphered ? 1 : 0;
  std::memcpy(a->areaPassword, from.key.data(), sizeof a->areaPassword);
  if (ErrCode rc = rewriteTable(a, w)) {
    a->encryptionOn = kept.enciphered ? 1 : 0;
    std::memcpy(a->areaPassword, kept.key.data(), sizeof a->areaPassword);
    return rc;
  }
  (void)cipherScratch(a->recordLength);
  return 0;
}

}  // namespace orb::driver

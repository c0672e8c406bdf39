// SORT: records of the scope, in key order, into a target through
// transferRecord.
//
// Each record handed to the host's external sort is the record buffer
// followed by an 8-byte order-preserving image of every numeric key field
// (right-aligned number text does not compare correctly as bytes once
// negative numbers appear); character and date keys compare as the bytes
// in the record.
#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "host/core/error.h"
#include "host/core/memory.h"
#include "host/core/number_format.h"
#include "host/core/ordered_number.h"
#include "host/rdd/scope_walk.h"
#include "host/io/sort.h"

namespace orb::driver {
namespace {

bool isNumeric(const FieldInfo& f) {
  // The float base type alone does not decide it; the subtype must be 'F' as well.
  return f.type == kFieldNumeric || f.type == kFieldInteger || (f.type == kFieldFloatBase && f.subType == 'F');
}

}  // namespace

// Works in two passes: walkScope feeds each record of the scope to the sorter, then finish hands
// them back in order, and each one is placed in the record buffer for transferRecord.
ErrCode sort(WorkArea* a, SortInfo* info) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  TransferInfo& t = info->transfer;
  // Raw transfer needs matching structures, a source without memos and a target that answers true
  // to code 2. The answer starts as false because a driver that does not know the code may leave
  // it untouched.
  if ((t.flags & kTransferMatch) && !a->hasMemo && t.target) {
    Value answer = Value::logical(false);
    t.target->methods->info(t.target, 2, &answer);
    if (answer.isLogical() && answer.asLogical()) t.flags |= kTransferRaw;
  }
  const std::uint32_t len = a->recordLength;
  std::vector<SortKeyPart> parts;
  std::vector<std::uint16_t> numericFields;
  std::uint32_t extra = 0;
  for (const SortKeySpec& k : info->keys) {
    if (k.field >= a->fieldCount) return kFailure;
    const FieldInfo& f = a->fields[k.field];
    SortKeyPart p;
    p.kind = kSortBytes;
    p.descending = (k.flags & kSortDescending) != 0;
    p.caseless = (k.flags & kSortCaseless) != 0;
    // The images follow the record in key order: with a record length of 100 and two numeric keys
    // they start at 100 and 108, and each sort item has 116 bytes. Case folding is turned off
    // because it would change image bytes that happen to look like letters.
    if (isNumeric(f)) {
      p.offset = len + extra;
      p.length = 8;
      p.caseless = false;
      numericFields.push_back(k.field);
      extra += 8;
    } else {
      p.offset = a->fieldOffsets[k.field];
      p.length = f.width;
    }
    parts.push_back(p);
  }
  const std::uint32_t size = len + extra;
  ExternalSort sorter;
  // Half of the largest free block leaves memory for the transfer, but the sorter gets at least
  // two items plus 4096 bytes: 4328 for items of 116 bytes.
  std::size_t budget = memory::largestFreeBlock() / 2;
  if (budget < 2u * size + 4096) budget = 2u * size + 4096;
  if (!sorter.start(a->recordCount, size, parts, budget)) {
    fatalInternalError(4110);
    return kFailure;
  }
  std::vector<std::uint8_t> rec(size);
  const ScopeInfo& scope = t.scope;
  auto addCurrent = [&]() -> ErrCode {
    // goTo only marks the buffer as stale, so the record may still have to be read here.
    if (!a->bufferValid && readRecord(a) != 0) {
      fatalInternalError(1280);
      return kFailure;
    }
    std::memcpy(rec.data(), a->recordBuffer.data(), len);
    std::uint32_t at = len;
    // This order must stay the one in which the key offsets were assigned, or keys would compare
    // the wrong images.
    for (std::uint16_t field : numericFields) {
      const FieldInfo& f = a->fields[field];
      const std::string_view text(reinterpret_cast<const char*>(a->recordBuffer.data() + a->fieldOffsets[field]),
                                  f.width);
      encodeOrderedNumber(parseNumber(text), rec.data() + at);
      at += 8;
    }
    if (!sorter.add(rec.data())) {
      fatalInternalError(4412);
      return kFailure;
    }
    return 0;
  };
  if (ErrCode rc = walkScope(a, scope, addCurrent)) return rc;
  ErrCode result = 0;
  const bool ok = sorter.finish([&](const std::uint8_t* r) -> bool {
    // Only the record part is copied back, not the images. Marking the buffer valid keeps
    // transferRecord from reloading the record at recordNumber over it.
    std::memcpy(a->recordBuffer.data(), r, len);
    a->bufferValid = 1;
    a->isDeleted = isDeletedByte(r[0]) ? 1 : 0;
    a->isPositioned = 1;
    result = a->methods->transferRecord(a, &t);
    return result == 0;
  });
  sorter.end();
  // The buffer now holds the last sorted record, which need not be the one at recordNumber, so it
  // must be read again.
  a->bufferValid = 0;
  // A false finish with result still 0 means the sorter itself failed; an error from
  // transferRecord is returned unchanged below.
  if (!ok && result == 0) {
    fatalInternalError(4413);
    return kFailure;
  }
  // The second pass forced isPositioned to 1 without moving recordNumber. Going to that number
  // again restores the flags, for example when the walk had ended on the phantom record.
  if (result == 0) (void)a->methods->goTo(a, a->recordNumber);
  return result;
}

}  // namespace orb::driver

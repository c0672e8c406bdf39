// Fields, the deletion mark, the changed-record protocol, append and
// whole-record transfer.
//
// Record states (the hot/cold protocol):
//   not loaded  bufferValid = 0             -> loaded by readRecord
//   loaded      bufferValid = 1             -> hot by goHot (lock and read-only checks)
//   hot         recordHot = 1, buffer changed -> cold by goCold (writes, headerDirty = 1)
// Every move, append, flush and close calls goCold first; a failed write
// leaves the record hot so that the next goCold tries again.
#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "driver/memo_interface.h"
#include "driver/obdbf.h"
#include "driver/table_access.h"
#include "driver/trigger_dispatch.h"
#include "driver/vfp_format.h"
#include "driver/vfp_table.h"
#include "host/core/number_format.h"
#include "host/core/text.h"

namespace orb::driver {
namespace {

ErrCode loadIfNeeded(WorkArea* a) {
  if (ErrCode rc = settle(a)) return rc;
  return a->bufferValid ? 0 : readRecord(a);
}

ErrCode dataTypeError(WorkArea* a) {
  raiseError(a, kErrDataType, gen::kDataType);
  return kFailure;
}

// Currency as number text of a field's width and decimals, exactly (rounded
// half away from zero below four decimals); '*' filler when it does not fit.
std::string currencyDigits(std::int64_t ticks, std::uint16_t width, std::uint16_t decimals) {
  __int128 v = ticks;
  int scale = 4;
  while (scale > decimals) {
    v = (v + (v < 0 ? -5 : 5)) / 10;
    --scale;
  }
  const bool negative = v < 0;
  unsigned __int128 mag = negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
    mag /= 10;
  } while (mag > 0);
  while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
  std::string s = digits.substr(0, digits.size() - scale);
  if (scale > 0) s += "." + digits.substr(digits.size() - scale);
  for (int d = scale; d < decimals; ++d) s += (d == scale && scale == 0 ? "." : "") + std::string("0");
  if (negative) s.insert(s.begin(), '-');
  if (s.size() > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

bool isNumberField(const FieldInfo& f) {
  return f.type == kFieldNumeric || f.type == kFieldInteger ||
         (f.type == kFieldFloatBase && f.subType == 'F');
}

}  // namespace

ErrCode getValue(WorkArea* a, std::uint16_t field, Value* item) {
  if (ErrCode rc = loadIfNeeded(a)) return rc;
  if (field >= a->fieldCount) return dataTypeError(a);
  const FieldInfo& f = a->fields[field];
  const std::uint16_t off = a->fieldOffsets[field];
  const char* p = reinterpret_cast<const char*>(a->recordBuffer.data() + off);
  const std::string_view text(p, f.width);
  const vfp::TableLayout* layout = vfp::layoutOf(a);
  if (layout && field < layout->fields.size() && vfp::readValue(a, *layout, field, item)) {
    // A Visual FoxPro null or binary value.
  } else if (f.type == kFieldFloatBase && f.subType == 'F') {
    item->setNumber(parseNumber(text), f.width, f.decimals);
  } else {
    switch (f.type) {
      case kFieldNumeric:
      case kFieldInteger:
        item->setNumber(parseNumber(text), f.width, f.decimals);
        break;
      case kFieldDate:
        *item = Value::date(f.width >= 8 ? julianFromDigits(text.substr(0, 8)) : 0);
        break;
      case kFieldLogical: {
        const char c = f.width ? p[0] : 'F';
        *item = Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
        break;
      }
      case kFieldCharacter:
        item->setString(text);
        break;
      case kFieldMemo:
        if (ErrCode rc = memoOf(a).get(a, off, item)) return rc;
        break;
      default:
        return dataTypeError(a);
    }
  }
  if (a->triggersActive &&
      dispatchTrigger(a, kEventGet, a->areaNumber, static_cast<std::uint16_t>(field + 1), item) ==
          kAnswerAreaClosed)
    return kFailure;
  return 0;
}

ErrCode putValue(WorkArea* a, std::uint16_t field, Value* item) {
  if (ErrCode rc = settle(a)) return rc;
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, kEventPut, a->areaNumber, static_cast<std::uint16_t>(field + 1), item);
    if (answer != 1) return refusedStatus(answer);
  }
  if (!a->bufferValid)
    if (ErrCode rc = readRecord(a)) return rc;
  if (!a->isPositioned) return 0;
  if (field >= a->fieldCount) return dataTypeError(a);
  if (!a->recordHot)
    if (ErrCode rc = a->methods->goHot(a)) return rc;
  const FieldInfo& f = a->fields[field];
  const std::uint16_t off = a->fieldOffsets[field];
  char* p = reinterpret_cast<char*>(a->recordBuffer.data() + off);
  if (const vfp::TableLayout* layout = vfp::layoutOf(a); layout && field < layout->fields.size()) {
    // Nulls, the binary types and the null bit of a plain field.
    const ErrCode rc = vfp::writeValue(a, *layout, field, *item);
    if (rc == kErrDataType) return dataTypeError(a);
    if (rc == kErrDataWidth) {
      raiseError(a, kErrDataWidth, gen::kDataWidth, 0, kFlagDefault);
      return kFailure;
    }
    if (rc != vfp::kNotOwned) return rc;
    if (item->isNil() && f.type == kFieldMemo && layout->fields[field].nullBit >= 0) {
      Value none = Value::memo("");
      if (ErrCode mr = memoOf(a).put(a, off, &none)) return mr == kErrDataType ? dataTypeError(a) : mr;
      vfp::setBit(a, *layout, layout->fields[field].nullBit, true);
      return 0;
    }
  }
  if (f.type == kFieldMemo) {
    const ErrCode rc = memoOf(a).put(a, off, item);
    if (rc == kErrDataType) return dataTypeError(a);
    return rc;
  }
  if (item->isNumeric()) {
    // An F field takes real numbers only; integers go into N fields.
    if (!isNumberField(f) || (item->isInteger() && f.type == kFieldFloatBase)) return dataTypeError(a);
    const std::string s =
        item->isCurrency() ? currencyDigits(item->asCurrency(), f.width, f.decimals)
                           : formatNumber(item->asDouble(), f.width, f.decimals);
    std::memcpy(p, s.data(), std::min<std::size_t>(s.size(), f.width));
    if (!s.empty() && s[0] == '*') {
      raiseError(a, kErrDataWidth, gen::kDataWidth, 0, kFlagDefault);
      return kFailure;
    }
    return 0;
  }
  if (item->isDate()) {
    if (f.type != kFieldDate) return dataTypeError(a);
    const std::string s = digitsFromJulian(item->asDate());
    std::memcpy(p, s.data(), std::min<std::size_t>(8, f.width));
    return 0;
  }
  if (item->isLogical()) {
    if (f.type != kFieldLogical) return dataTypeError(a);
    if (f.width) p[0] = item->asLogical() ? 'T' : 'F';
    return 0;
  }
  if (item->isString()) {
    if (f.type != kFieldCharacter) return dataTypeError(a);
    const std::string& s = item->asString();
    const std::size_t n = std::min<std::size_t>(s.size(), f.width);
    std::memcpy(p, s.data(), n);
    std::memset(p + n, ' ', f.width - n);
    return 0;
  }
  return dataTypeError(a);
}

ErrCode getValueLength(WorkArea* a, std::uint16_t field, std::uint32_t* length) {
  if (ErrCode rc = loadIfNeeded(a)) return rc;
  *length = field < a->fieldCount ? memoOf(a).length(a, field) : 0;
  return 0;
}

ErrCode goHot(WorkArea* a) {
  if (a->isShared && !a->fileLocked && !isRecordLocked(a, a->recordNumber)) {
    raiseError(a, kErrUnlocked, gen::kUnlocked);
    return kFailure;
  }
  if (a->isReadOnly) {
    raiseError(a, kErrReadOnly, gen::kReadOnly);
    return kFailure;
  }
  if (ErrCode rc = refuseIfMissingRecords(a)) return rc;
  a->recordHot = 1;
  return 0;
}

ErrCode goCold(WorkArea* a) {
  if (!a->recordHot) return 0;
  if (ErrCode rc = writeRecord(a)) return rc;
  a->recordHot = 0;
  a->recordAppended = 0;
  a->headerDirty = 1;
  return 0;
}

ErrCode putRecord(WorkArea* a, const std::uint8_t* buffer) {
  if (!a->recordHot)
    if (ErrCode rc = a->methods->goHot(a)) return rc;
  std::memcpy(a->recordBuffer.data(), buffer, a->recordLength);
  a->isDeleted = isDeletedByte(a->recordBuffer[0]) ? 1 : 0;
  return 0;
}

namespace {
ErrCode markDeletion(WorkArea* a, bool remove) {
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, remove ? kEventDelete : kEventRecall, a->areaNumber, 0, nullptr);
    if (answer != 1) return refusedStatus(answer);
  }
  if (ErrCode rc = loadIfNeeded(a)) return rc;
  if (!a->isPositioned) return 0;
  if (!a->recordHot)
    if (ErrCode rc = a->methods->goHot(a)) return rc;
  std::uint8_t& b = a->recordBuffer[0];
  const bool enciphered = isEncipheredByte(b);
  if (remove) b = static_cast<std::uint8_t>(enciphered ? kDeletedEnciphered : kDeletedPlain);
  else b = static_cast<std::uint8_t>(enciphered ? kLiveEnciphered : kLive);
  a->isDeleted = remove ? 1 : 0;
  return 0;
}
}  // namespace

ErrCode deleteRecord(WorkArea* a) { return markDeletion(a, true); }
ErrCode recall(WorkArea* a) { return markDeletion(a, false); }

ErrCode deleted(WorkArea* a, std::uint16_t* flag) {
  if (ErrCode rc = loadIfNeeded(a)) return rc;
  *flag = a->isDeleted;
  return 0;
}

ErrCode append(WorkArea* a, bool releaseLocks) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, kEventAppend, a->areaNumber, 0, nullptr);
    if (answer != 1) return refusedStatus(answer);
  }
  if (a->isReadOnly) {
    raiseError(a, kErrReadOnly, gen::kReadOnly);
    return kFailure;
  }
  if (ErrCode rc = refuseIfMissingRecords(a)) return rc;
  a->pendingRelation = nullptr;
  bool headerLocked = false;
  if (a->isShared) {
    if (SharedAppendCheck check = sharedAppendCheck())
      if (ErrCode rc = check(a)) return rc;
    if (ErrCode rc = appendLocks(a, releaseLocks, &headerLocked)) return rc;
    // Under FLOCK() the record is written when it goes cold, after its keys:
    // room for it is made sure of now, so that a full disk refuses the
    // append whole. Another process may have cut the file since the last
    // reservation, so it is asked for again.
    if (!headerLocked) {
      a->reservedLength = 0;
      if (ErrCode rc = reserveForAppend(a)) return rc;
    }
  } else {
    if (a->uncountedRecords) return refuseUncountedRecords(a);
    if (ErrCode rc = reserveForAppend(a)) return rc;
  }
  if (a->recordBuffer.size() < a->recordLength) a->recordBuffer.resize(a->recordLength);
  std::memset(a->recordBuffer.data(), ' ', a->recordLength);
  if (a->encryptionOn == 1) a->recordBuffer[0] = static_cast<std::uint8_t>(kLiveEnciphered);
  if (const vfp::TableLayout* layout = vfp::layoutOf(a)) {
    vfp::blankRecord(a, *layout);
    if (ErrCode rc = vfp::giveAutoIncrements(a)) {
      if (headerLocked) headerUnlock(a);
      return rc;
    }
  }
  a->bufferValid = 1;
  a->recordCount += 1;
  a->recordNumber = a->recordCount;
  a->headerDirty = a->recordHot = a->recordAppended = a->isPositioned = 1;
  a->isDeleted = a->isEof = a->isBof = a->isFound = 0;
  if (headerLocked) {
    // The record and then the count go to the file before the header lock
    // is released: a process that dies later leaves a header that counts
    // every record appended so far. The record goes out marked deleted and
    // becomes live with its values at its first write, so an appender that
    // dies before that leaves a deleted blank record, which pack removes,
    // rather than a live one that looks like data.
    const std::uint8_t live = a->recordBuffer[0];
    a->recordBuffer[0] = static_cast<std::uint8_t>(isEncipheredByte(live) ? kDeletedEnciphered : kDeletedPlain);
    a->isDeleted = 1;
    ErrCode rc = writeRecord(a);
    a->recordBuffer[0] = live;
    a->isDeleted = 0;
    if (rc == 0) rc = writeHeader(a);
    headerUnlock(a);
    if (rc) {
      a->recordCount -= 1;
      a->recordNumber = a->recordCount + 1;
      a->recordHot = a->recordAppended = a->isPositioned = 0;
      a->isEof = 1;
      return rc;
    }
    a->headerDirty = 1;
  }
  return 0;
}

ErrCode setFieldExtent(WorkArea* a, std::uint16_t count) {
  const ErrCode rc = obdbf::superTable().setFieldExtent(a, count);
  a->fieldOffsets.assign(count, 0);
  return rc;
}

ErrCode addField(WorkArea* a, FieldInfo* info) {
  if (a->fieldCount >= a->fieldOffsets.size()) return kFailure;
  FieldInfo& f = *info;
  switch (f.type) {
    case kFieldDate: f.width = 8; break;
    case kFieldLogical: f.width = 1; break;
    // A Visual FoxPro memo (its letter as sub-type) keeps a 4-byte reference.
    case kFieldMemo: f.width = f.subType ? 4 : 10; break;
    case kFieldBinaryInteger: f.width = 4; f.decimals = 0; break;
    case kFieldBinaryDouble: f.width = 8; break;
    case kFieldCurrency: f.width = 8; f.decimals = 4; break;
    case kFieldDateTime: f.width = 8; f.decimals = 0; break;
    default: break;
  }
  if (f.type == kFieldMemo) {
    if (f.subType != 'M' && f.subType != 'G' && f.subType != 'P' && f.subType != 'W') f.subType = 0;
  } else if (f.type != kFieldFloatBase) {
    f.subType = 0;
  } else if (f.subType == 'f') {
    f.subType = 'F';
  }
  // The header keeps the record length in 16 bits. While a structure is
  // being built for create (no file open yet) the refusal says why.
  if (a->recordLength + f.width > 0xFFFFu) {
    if (a->tableHandle == fileio::kInvalidHandle)
      raiseDescribed(a, kSeverityError, kErrStructureLimit, gen::kLimit,
                     "Record longer than 65,535 bytes: fields up to " + std::string(f.name) + " need " +
                         std::to_string(a->recordLength + f.width));
    return kFailure;
  }
  a->fieldOffsets[a->fieldCount] = static_cast<std::uint16_t>(a->recordLength);
  a->recordLength += f.width;
  return obdbf::superTable().addField(a, info);
}

ErrCode transfer(WorkArea* a, TransferInfo* info) {
  if ((info->flags & kTransferMatch) && !a->hasMemo && info->target) {
    Value answer = Value::logical(false);
    info->target->methods->info(info->target, 2, &answer);
    if (answer.isLogical() && answer.asLogical()) info->flags |= kTransferRaw;
  }
  return obdbf::superTable().transfer(a, info);
}

namespace {

// Field by field between the variants, each value converted for its target
// field (vfp::convertForField).
ErrCode transferConverted(WorkArea* a, TransferInfo* info) {
  WorkArea* t = info->target;
  if (ErrCode rc = t->methods->append(t, true)) return rc;
  const bool targetIsVfp = vfp::isVfp(t);
  auto copyField = [&](std::uint16_t from, std::uint16_t to) -> ErrCode {
    Value v;
    if (ErrCode r = a->methods->getValue(a, from, &v)) return r;
    const FieldInfo& f = t->fields[to];
    Value converted = vfp::convertForField(v, f, targetIsVfp);
    // What the target cannot hold is refused with the record and field named.
    std::string why;
    if (converted.isNumeric() && isNumberField(f)) {
      const std::string s = converted.isCurrency() ? currencyDigits(converted.asCurrency(), f.width, f.decimals)
                                                   : formatNumber(converted.asDouble(), f.width, f.decimals);
      if (!s.empty() && s[0] == '*') why = "does not fit in " + std::to_string(f.width) + " digits";
    }
    if (converted.isString() && f.type == kFieldMemo && !vfp::isVfp(t) && t->header[kHdrVersion] == 0x83 &&
        converted.asString().find('\x1A') != std::string::npos)
      why = "holds byte 0x1A, which a DBT memo file cannot";
    if (!why.empty()) {
      raiseDescribed(t, kSeverityError, kErrDataWidth, gen::kDataWidth,
                     "Record " + std::to_string(a->recordNumber) + " field " + a->fields[from].name + ": the value " +
                         why + " of the target's field " + f.name,
                     t->fileName);
      return kFailure;
    }
    return t->methods->putValue(t, to, &converted);
  };
  if (!info->fieldMap.empty()) {
    for (auto [from, to] : info->fieldMap)
      if (from < a->fieldCount && to < t->fieldCount)
        if (ErrCode rc = copyField(from, to)) return rc;
  } else {
    for (std::uint16_t i = 0; i < a->fieldCount; ++i)
      for (std::uint16_t j = 0; j < t->fieldCount; ++j)
        if (a->fields[i].name == t->fields[j].name) {
          if (ErrCode rc = copyField(i, j)) return rc;
          break;
        }
  }
  std::uint16_t del = 0;
  if (a->methods->deleted(a, &del) == 0 && del) return t->methods->deleteRecord(t);
  return 0;
}

}  // namespace

ErrCode transferRecord(WorkArea* a, TransferInfo* info) {
  WorkArea* t = info->target;
  if (!(info->flags & kTransferRaw)) {
    if (t && (vfp::isVfp(a) || vfp::isVfp(t))) return transferConverted(a, info);
    return obdbf::superTable().transferRecord(a, info);
  }
  if (!t) return kFailure;
  if (ErrCode rc = t->methods->append(t, true)) return rc;
  if (!a->bufferValid)
    if (ErrCode rc = readRecord(a)) return rc;
  // The buffer holds the deciphered record: hand it over in plain form so
  // that the target's own cipher setting decides how it is stored.
  static std::vector<std::uint8_t> plain;
  plain.assign(a->recordBuffer.begin(), a->recordBuffer.begin() + a->recordLength);
  if (isEncipheredByte(plain[0]))
    plain[0] = static_cast<std::uint8_t>(plain[0] == kDeletedEnciphered ? kDeletedPlain : kLive);
  if (ErrCode rc = t->methods->putRecord(t, plain.data())) return rc;
  std::uint16_t del = 0;
  if (ErrCode rc = a->methods->deleted(a, &del)) return rc;
  if (del) return t->methods->deleteRecord(t);
  return 0;
}

}  // namespace orb::driver

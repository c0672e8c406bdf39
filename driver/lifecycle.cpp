// Opening, creating, flushing and closing tables.
//
// Open order matters to the layers that plug in: the pre-open trigger runs
// before anything is opened; the memo file is opened after the header is read
// (the version byte says whether there is one) and before the descriptors;
// the area ends positioned by goTop.
#include <cctype>
#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/driver_state.h"
#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/memo_interface.h"
#include "driver/obdbf.h"
#include "driver/table_access.h"
#include "driver/table_rewrite.h"
#include "driver/trigger_dispatch.h"
#include "driver/vfp_format.h"
#include "driver/vfp_table.h"
#include "host/rdd/areas.h"
#include "host/io/block_cache.h"
#include "host/core/text.h"

namespace orb::driver {
namespace {

// Drops drive, directory and extension, cuts the rest to kMaxFieldName characters and upper-cases
// it, so data/orders.dbf gives ORDERS.
std::string deriveAlias(const std::string& fileName) {
  std::string base = splitPath(fileName).name;
  if (base.size() > kMaxFieldName) base.resize(kMaxFieldName);
  return upper(base);
}

// A header or descriptor that does not hold together: the error carries
// an OS error only when `got` (a read's result) says the read failed.
ErrCode corrupt(WorkArea* a, std::int64_t got = 0) {
  raiseError(a, kErrCorrupt, gen::kCorruption, got < 0 ? fileio::lastDosError() : 0, 0, lastFileName());
  return kFailure;
}

// What makes a decoded field unusable, or "": a width its type cannot
// have, or more decimals than a number of its width can show (its values
// would not print as numbers).
std::string descriptorDamage(const FieldInfo& f) {
  if (f.name.empty()) return "has no name";
  // Letters (national ones too), digits and the underscore.
  for (unsigned char c : f.name)
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return "has a name with the byte " + std::to_string(c) + " in it";
  const std::string width = std::to_string(f.width);
  switch (f.type) {
    case kFieldCharacter:
      return f.width == 0 ? "has a width of 0" : "";
    case kFieldDate:
      return f.width == 8 ? "" : "is a date field of width " + width + ", not 8";
    case kFieldLogical:
      return f.width == 1 ? "" : "is a logical field of width " + width + ", not 1";
    case kFieldMemo:
      // 10 decimal digits; 4 binary bytes in Visual FoxPro tables.
      return f.width == 10 || f.width == 4 ? "" : "is a memo field of width " + width + ", not 10";
    case kFieldNumeric:
    case kFieldFloatBase:
      if (f.width == 0) return "has a width of 0";
      if (f.type == kFieldFloatBase && f.subType != 'F') return "";
      if (f.decimals > 0 && f.decimals + 2 > f.width)
        return "has " + std::to_string(f.decimals) + " decimals in a width of " + width;
      return "";
    default:
      return "";
  }
}

// Reads the descriptors behind the header and announces the fields.
ErrCode readDescriptors(WorkArea* a) {
  if (vfp::isVfp(a)) return vfp::readDescriptors(a);
  const std::uint32_t n = (a->headerLength - kHeaderSize) / kDescriptorSize;
  if (ErrCode rc = a->methods->setFieldExtent(a, static_cast<std::uint16_t>(n))) return rc;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n) * kDescriptorSize);
  if (const std::int64_t got =
          fileio::readAt(a->tableHandle, kHeaderSize, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      got != static_cast<std::int64_t>(bytes.size()))
    return corrupt(a, got);
  const std::uint32_t headerRecordLength = a->recordLength;
  a->recordLength = 1;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* p = bytes.data() + static_cast<std::size_t>(i) * kDescriptorSize;
    if (p[0] == kDescriptorEnd) break;  // header longer than its descriptors
    FieldInfo f;
    if (!decodeDescriptor(p, bytes.size() - static_cast<std::size_t>(i) * kDescriptorSize, f))
      return corrupt(a);
    if (const std::string damage = descriptorDamage(f); !damage.empty()) {
      raiseDescribed(a, kSeverityError, kErrCorrupt, gen::kCorruption,
                     "Field " + std::to_string(i + 1) + " (" + f.name + ") " + damage, a->fileName);
      return kFailure;
    }
    if (a->methods->addField(a, &f) != 0) return corrupt(a);
  }
  // Fields must fit the record the header describes.
  if (a->recordLength > headerRecordLength) return corrupt(a);
  a->recordLength = headerRecordLength;
  return 0;
}

// The cached blocks go before the handle does, since a later file may get the same handle value
// and must not find them. Resetting the handle makes a second call do nothing.
void closeHandles(WorkArea* a) {
  if (a->tableHandle != fileio::kInvalidHandle) {
    BlockCache::global().discardFile(a->tableHandle);
    fileio::close(a->tableHandle);
    a->tableHandle = fileio::kInvalidHandle;
  }
}

// Commits the table file and the memo file to disk; a refusal is raised
// with the system's error, since what the caller was told is written might
// not be.
ErrCode commitFiles(WorkArea* a) {
  ErrCode rc = 0;
  if (!fileio::commit(a->tableHandle)) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    rc = kFailure;
  }
  // The memo commit is tried even when the table's has failed, but only the first refusal is
  // raised.
  if (a->hasMemo && a->memoHandle != fileio::kInvalidHandle && !fileio::commit(a->memoHandle) && rc == 0) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    rc = kFailure;
  }
  return rc;
}

ErrCode refuseUncounted(WorkArea* a) {
  raiseDescribed(a, kSeverityError, kErrUncountedRecords, gen::kCorruption,
                 "Table file holds " + std::to_string(a->uncountedRecords) +
                     " records more than its header counts; repair the count first",
                 a->fileName);
  return kFailure;
}

}  // namespace

ErrCode refuseUncountedRecords(WorkArea* a) { return refuseUncounted(a); }

ErrCode refuseIfMissingRecords(WorkArea* a) {
  if (a->missingRecords == 0) return 0;
  raiseDescribed(a, kSeverityError, kErrMissingRecords, gen::kCorruption,
                 "Table file holds " + std::to_string(a->recordCount) + " of the " +
                     std::to_string(a->recordCount + a->missingRecords) +
                     " records its header counts; repair the count first",
                 a->fileName);
  return kFailure;
}

ErrCode open(WorkArea* a, OpenInfo* info) {
  const bool deriveAliasLater = info->alias.empty();
  a->triggersActive = 1;
  PendingPassword& pp = pendingPassword();
  a->encryptionOn = pp.set ? 1 : 0;
  std::memcpy(a->areaPassword, pp.key, sizeof a->areaPassword);
  pp = {};  // the key lives on in this area only
  std::string& pendingTrigger = pendingTriggerFunction();
  if (!pendingTrigger.empty()) {
    a->triggerFunction = pendingTrigger;
    pendingTrigger.clear();
  } else {
    a->triggerFunction = kDefaultTriggerFunction;
  }
  {
    areas::TemporaryEntry entry(info->areaNumber, a);
    a->fileName = info->fileName;
    setOpenInProgress(info);
    Value item = Value::string(info->fileName);
    const int answer = dispatchTrigger(a, kEventPreUse, areas::currentNumber(), 0, &item);
    setOpenInProgress(nullptr);
    a->fileName.clear();
    if (answer != 1) return refusedStatus(answer);
    if (item.isString() && !item.asString().empty()) info->fileName = item.asString();
  }
  if (deriveAliasLater && info->alias.empty()) info->alias = deriveAlias(info->fileName);
  a->isShared = info->shared ? 1 : 0;
  a->isReadOnly = info->readOnly ? 1 : 0;
  a->readWindowCount = a->lastRecordRead = 0;
  const std::uint16_t mode = static_cast<std::uint16_t>(
      (a->isShared ? fileio::kShareDenyNone : fileio::kShareDenyReadWrite) |
      (a->isReadOnly ? fileio::kReadOnly : fileio::kReadWrite) | fileio::kNoInherit | fileio::kPathSearch);
  std::string found;
  a->tableHandle = retryingOpen(a, info->fileName, ".DBF", mode, kErrOpenTable, true, &found);
  if (a->tableHandle == fileio::kInvalidHandle) return kFailure;
  if (hasInterruptedRewrite(found)) {
    // A rewrite (pack, memo pack) was stopped after its commit: its new
    // files take their places before the table is read.
    closeHandles(a);
    if (!finishInterruptedRewrite(found)) {
      raiseError(a, kErrOpenTable, gen::kOpen, fileio::lastDosError(), 0, found);
      return kFailure;
    }
    a->tableHandle = retryingOpen(a, found, "", mode & ~fileio::kPathSearch, kErrOpenTable, true, &found);
    if (a->tableHandle == fileio::kInvalidHandle) return kFailure;
  }
  a->fileName = found;
  if (ErrCode rc = readHeader(a)) {
    closeHandles(a);
    return rc;
  }
  if (a->recordLength == 0 || a->headerLength < kHeaderSize) {
    const ErrCode rc = corrupt(a);
    closeHandles(a);
    return rc;
  }
  a->variantState.reset();
  if (vfp::isVfp(a)) (void)vfp::applyCdxRule(a);
  if (memoOf(a).open(a, a->fileName) != 0) {
    closeHandles(a);
    return kFailure;
  }
  ErrCode rc = readDescriptors(a);
  if (rc == 0) rc = obdbf::superTable().open(a, info);
  if (rc != 0) {
    a->methods->close(a);
    return rc;
  }
  // A header that claims more records than the file holds is damaged: the
  // file is what counts (appends write the record before the header).
  const std::uint32_t claimed = a->recordCount;
  if (ErrCode r = refreshRecordCount(a)) {
    a->methods->close(a);
    return r;
  }
  if (claimed < a->recordCount) {
    // More records in the file than counted: an appender died between its
    // record and its header write. An exclusive user is told, and the
    // records are kept until the count is repaired.
    if (!a->isShared) {
      a->uncountedRecords = a->recordCount - claimed;
      raiseDescribed(a, kSeverityWarning, kErrUncountedRecords, gen::kCorruption,
                     "Table file holds " + std::to_string(a->recordCount) + " records, its header counts " +
                         std::to_string(claimed),
                     a->fileName);
    }
    a->recordCount = claimed;
  } else if (claimed > a->recordCount) {
    // Fewer: the file was cut. What is there is read; nothing is written
    // until the count is repaired, since a write would settle the loss.
    a->missingRecords = claimed - a->recordCount;
    raiseDescribed(a, kSeverityWarning, kErrMissingRecords, gen::kCorruption,
                   "Table file holds " + std::to_string(a->recordCount) + " records, its header counts " +
                       std::to_string(claimed) + " (the file was cut)",
                   a->fileName);
  }
  a->durableCount = a->recordCount;
  a->reservedLength = 0;
  a->recordBuffer.assign(a->recordLength, ' ');
  a->bufferValid = 0;
  (void)cipherScratch(a->recordLength);
  return a->methods->goTop(a);
}

ErrCode create(WorkArea* a, OpenInfo* info) {
  if (ErrCode rc = obdbf::superTable().create(a, info)) return rc;
  if (info->alias.empty()) info->alias = deriveAlias(info->fileName);
  const std::uint32_t n = a->fieldCount;
  // The header length is a 16-bit word: past 2,046 fields it would wrap and
  // the first record would land on the descriptors.
  if (kDescriptorSize * n + kHeaderSize + 2 > 0xFFFFu) {
    raiseDescribed(a, kSeverityError, kErrStructureLimit, gen::kLimit,
                   "Header longer than 65,535 bytes: " + std::to_string(n) + " fields, at most " +
                       std::to_string((0xFFFFu - kHeaderSize - 2) / kDescriptorSize));
    return kFailure;
  }
  std::vector<std::uint8_t> descriptors(static_cast<std::size_t>(n) * kDescriptorSize + 3);
  std::uint32_t length = 1;
  a->hasMemo = 0;
  std::memset(a->header, 0, sizeof a->header);
  a->variantState.reset();
  for (std::uint32_t i = 0; i < n; ++i) {
    const FieldInfo& f = a->fields[i];
    encodeDescriptor(f, descriptors.data() + static_cast<std::size_t>(i) * kDescriptorSize);
    length += f.width;
    if (f.type == kFieldMemo) a->hasMemo = 1;
  }
  descriptors[n * kDescriptorSize] = kDescriptorEnd;
  descriptors[n * kDescriptorSize + 1] = 0x00;
  descriptors[n * kDescriptorSize + 2] = kEndMark;
  a->recordLength = length;
  a->headerLength = kDescriptorSize * n + kHeaderSize + 2;
  // A structure only a Visual FoxPro table can hold makes one.
  const std::uint8_t version =
      info->createVersion ? info->createVersion : vfp::needsVariant(a->fields) ? vfp::kVersionVfp : 0;
  if (version) {
    std::string why;
    if (!vfp::buildHeader(a, vfp::versionFor(a->fields, version), descriptors, why)) {
      raiseDescribed(a, kSeverityError, kErrStructureLimit, gen::kLimit, "Visual FoxPro table: " + why);
      return kFailure;
    }
  }
  a->isShared = 0;
  a->isReadOnly = 0;
  const std::uint16_t mode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kPathSearch |
                             fileio::kShareCompat;
  std::string found;
  a->tableHandle = retryingOpen(a, info->fileName, ".DBF", mode, kErrCreateTable, true, &found);
  if (a->tableHandle == fileio::kInvalidHandle) return kFailure;
  a->fileName = found;
  a->aliasName = upper(info->alias);
  if (!version) a->header[kHdrVersion] = kVersionPlain;
  a->recordCount = 0;
  a->encryptionOn = 0;
  std::memset(a->areaPassword, 0, sizeof a->areaPassword);
  ErrCode rc = writeHeader(a);
  if (rc == 0 &&
      fileio::writeAt(a->tableHandle, kHeaderSize, descriptors.data(),
                      static_cast<std::uint32_t>(descriptors.size())) != static_cast<std::int64_t>(descriptors.size())) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, lastFileName());
    rc = kFailure;
  }
  if (rc == 0 && a->hasMemo) memoOf(a).create(a, a->fileName);
  if (rc != 0) {
    a->methods->close(a);
    return rc;
  }
  a->recordBuffer.assign(a->recordLength, ' ');
  (void)cipherScratch(a->recordLength);
  a->bufferValid = 0;
  return a->methods->goTop(a);
}

// Works from memory towards the disk: the pending record, the table's write-back, the header, then
// the commit of both files. A failure in one stage does not stop the later ones, and the earliest
// error is returned.
ErrCode flush(WorkArea* a) {
  const ErrCode result = a->methods->goCold(a);
  if (a->tableHandle == fileio::kInvalidHandle) return result;
  ErrCode rc = a->isShared ? 0 : writeBackTable(a, false);
  if (a->headerDirty) {
    bool locked = false;
    ErrCode hr = 0;
    if (a->isShared) {
      // Other processes may have appended meanwhile, so the count is taken again under the header
      // lock; writing this area's older count would leave their records out of the header.
      locked = headerLock(a);
      hr = refreshRecordCount(a);
    } else {
      hr = writeEndMark(a);
    }
    if (hr == 0) hr = writeHeader(a);
    if (locked) headerUnlock(a);
    if (rc == 0) rc = hr;
  }
  if (ErrCode cr = commitFiles(a); rc == 0) rc = cr;
  return result ? result : rc;
}

ErrCode close(WorkArea* a) {
  ErrCode result = 0;
  a->methods->clearRelations(a);
  const MemoInterface& memo = memoOf(a);
  if (a->hasMemo && a->memoControl && memo.closePrepare) memo.closePrepare(a);
  if (a->tableHandle != fileio::kInvalidHandle) {
    result = a->methods->goCold(a);
    if (!a->isShared)
      if (ErrCode rc = writeBackTable(a, true); result == 0) result = rc;
    (void)a->methods->unlock(a, 0);
    if (a->headerDirty) {
      bool locked = false;
      ErrCode rc = 0;
      if (a->isShared) {
        locked = headerLock(a);
        rc = refreshRecordCount(a);
      }
      if (rc == 0) rc = writeHeader(a);
      if (rc == 0) rc = writeEndMark(a);
      if (locked) headerUnlock(a);
      if (rc && result == 0) result = rc;
    }
    if (ErrCode rc = commitFiles(a); result == 0) result = rc;
    closeHandles(a);
    if (a->memoHandle != fileio::kInvalidHandle) {
      fileio::close(a->memoHandle);
      a->memoHandle = fileio::kInvalidHandle;
    }
  }
  // A trigger that closes its own table here asks for what is under way:
  // the close goes on.
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, kEventPreClose, a->areaNumber, 0, nullptr);
    if (answer != 1 && answer != kAnswerAreaClosed) return 0;
  }
  a->fieldOffsets.clear();
  a->recordBuffer.clear();
  a->encryptionOn = 0;
  std::memset(a->areaPassword, 0, sizeof a->areaPassword);
  a->fileName.clear();
  a->memoControl.reset();
  a->variantState.reset();
  a->hasMemo = 0;
  a->bufferValid = 0;
  a->recordHot = 0;
  if (a->triggersActive) dispatchTrigger(a, kEventPostClose, a->areaNumber, 0, nullptr);
  const ErrCode rc = obdbf::superTable().close(a);
  return result ? result : rc;
}

ErrCode packTable(WorkArea* a, const std::vector<RewriteCompanion*>& companions) {
  if (a->isShared) {
    raiseError(a, kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (a->uncountedRecords) return refuseUncounted(a);
  if (ErrCode rc = refuseIfMissingRecords(a)) return rc;
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, kEventPack, a->areaNumber, 0, nullptr);
    if (answer != 1) return refusedStatus(answer);
  }
  // The packed table is a new file that replaces the old one in one step;
  // the memo file is left as it is (the kept records' references stand).
  TableRewrite w;
  w.record = [](std::uint32_t, const std::uint8_t* r) { return !isDeletedByte(r[0]); };
  w.to = areaRecordForm(a);
  w.version = a->header[kHdrVersion];
  w.companions = companions;
  if (ErrCode rc = rewriteTable(a, w)) return rc;
  return a->methods->goTo(a, 1);
}

ErrCode pack(WorkArea* a) { return packTable(a, {}); }

ErrCode zap(WorkArea* a) {
  if (a->isShared) {
    raiseError(a, kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (ErrCode rc = refuseIfMissingRecords(a)) return rc;
  if (a->triggersActive) {
    const int answer = dispatchTrigger(a, kEventZap, a->areaNumber, 0, nullptr);
    if (answer != 1) return refusedStatus(answer);
  }
  // The count goes first, so that the phantom record is record 1. Records
  // past the old count go too: zap empties the file.
  a->recordCount = 0;
  a->uncountedRecords = 0;
  a->headerDirty = 1;
  const ErrCode rc = a->methods->goTo(a, 0);
  const MemoInterface& memo = memoOf(a);
  if (a->hasMemo && memo.empty) memo.empty(a);
  return rc;
}

ErrCode adoptFileRecordCount(WorkArea* a) {
  if (a->isShared || a->isReadOnly || a->tableHandle == fileio::kInvalidHandle) {
    raiseError(a, kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (ErrCode rc = refreshRecordCount(a)) return rc;
  a->uncountedRecords = 0;
  a->missingRecords = 0;
  a->headerDirty = 1;
  return a->methods->goTo(a, 1);
}

}  // namespace orb::driver

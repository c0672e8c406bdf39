// Whole-table conversion: a rewrite that changes the form of every record.
#include "driver/table_conversion.h"

#include <algorithm>
#include <cstring>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "driver/memo_interface.h"
#include "driver/vfp_format.h"

namespace orb::driver {
namespace {

// The version byte the table gets in form `to`.
std::uint8_t versionFor(WorkArea* a, const RecordForm& to) {
  // The memo layer's setVersion works on the area itself, so the target form is set there briefly
  // and the result read from the header. Both values are then restored, which leaves the area
  // unchanged should the conversion fail later.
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
  // Visual FoxPro has no enciphered form: its version byte has no place to
  // say so, and its own programs could no longer read the table.
  if (vfp::isVfp(a) && to.enciphered) {
    raiseDescribed(a, kSeverityError, kErrVersion, gen::kUnsupported,
                   "a Visual FoxPro table is not enciphered: its version byte cannot say so, and the programs that "
                   "read it would see scrambled records",
                   a->fileName);
    return kFailure;
  }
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

namespace {

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// A field's bytes as the host's type reads them.
bool fieldLooksRight(const FieldInfo& f, const std::uint8_t* b) {
  switch (f.type) {
    case kFieldNumeric:
    case kFieldFloatBase:
    case kFieldInteger:
      for (std::uint16_t i = 0; i < f.width; ++i)
        if (!isDigit(b[i]) && b[i] != ' ' && b[i] != '.' && b[i] != '-' && b[i] != '+' && b[i] != '*') return false;
      return true;
    case kFieldDate: {
      bool digits = true, blank = true;
      for (std::uint16_t i = 0; i < f.width; ++i) {
        digits = digits && isDigit(b[i]);
        blank = blank && (b[i] == ' ' || b[i] == 0);
      }
      return digits || blank;
    }
    case kFieldLogical: return std::strchr("TtFfYyNn? ", b[0]) != nullptr && b[0] != 0;
    case kFieldCharacter:
      if (f.flags & kFieldFlagBinary) return true;
      for (std::uint16_t i = 0; i < f.width; ++i)
        if (b[i] != 0 && b[i] < 0x20) return false;
      return true;
    default: return true;  // memo references and binary fields: any bytes
  }
}

}  // namespace

bool recordsLookRight(WorkArea* a) {
  const std::uint32_t count = a->recordCount;
  if (count == 0) return true;
  const std::uint32_t kept = a->recordNumber;
  const std::uint32_t samples = std::min<std::uint32_t>(count, 64);
  std::uint32_t checked = 0, right = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::uint32_t r = 1 + static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * count / samples);
    if (a->methods->goTo(a, r) != 0 || (!a->bufferValid && readRecord(a) != 0) || !a->bufferValid) continue;
    ++checked;
    bool ok = true;
    for (std::size_t k = 0; k < a->fieldCount && k < a->fields.size() && k < a->fieldOffsets.size() && ok; ++k)
      ok = fieldLooksRight(a->fields[k], a->recordBuffer.data() + a->fieldOffsets[k]);
    if (ok) ++right;
  }
  (void)a->methods->goTo(a, kept);
  return checked == 0 || right * 10 >= checked * 9;
}

}  // namespace orb::driver

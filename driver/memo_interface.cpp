#include "driver/memo_interface.h"

#include "driver/dbf_format.h"
#include "driver/vfp_format.h"

namespace orb::driver {

void memoSetVersion(WorkArea* area) {
  area->header[kHdrVersion] = area->encryptionOn ? kVersionMemoEnciphered : kVersionMemo;
}

int memoVersionOk(WorkArea* area) {
  switch (area->header[kHdrVersion]) {
    case 0x03: case 0x83: case 0x06: case 0x86:
    case 0xE5: case 0xE6: case 0xF5: case 0xF6:
    case 0x30: case 0x31: case 0x32:  // Visual FoxPro (vfp_format.h)
      return 1;
    default:
      return 0;
  }
}

bool versionHasMemoFile(std::uint8_t v) { return v == 0xE5 || v == 0xE6 || v == 0xF5 || v == 0xF6; }

bool declaresMemoFields(const WorkArea* area) {
  if (area->headerLength <= kHeaderSize) return false;
  std::vector<std::uint8_t> d(area->headerLength - kHeaderSize);
  const std::int64_t got =
      fileio::readAt(area->tableHandle, kHeaderSize, d.data(), static_cast<std::uint32_t>(d.size()));
  for (std::int64_t i = 0; i + static_cast<std::int64_t>(kDescriptorSize) <= got; i += kDescriptorSize) {
    if (d[i] == kDescriptorEnd) break;
    const std::uint8_t t = d[i + kDescType];
    if (t == 'M' || (vfp::isVfp(area) && (t == 'G' || t == 'P' || t == 'W'))) return true;
  }
  return false;
}

namespace {

// A table that another tool gave a DBT or FPT memo file keeps its version
// byte; the rest are taken as OBT tables.
void defaultSetVersion(WorkArea* area) {
  std::uint8_t& v = area->header[kHdrVersion];
  const bool enc = area->encryptionOn != 0;
  if (vfp::isVfpVersion(v)) return;
  if (v == 0x83 || v == 0x86) v = enc ? 0x86 : 0x83;
  else if (v == 0xF5 || v == 0xF6) v = enc ? 0xF6 : 0xF5;
  else memoSetVersion(area);
}
int defaultOpen(WorkArea* area, std::string_view) {
  const std::uint8_t v = area->header[kHdrVersion];
  if (versionHasMemoFile(v) || ((v == 0x83 || v == 0x86 || vfp::isVfpVersion(v)) && declaresMemoFields(area)))
    area->hasMemo = 1;
  return 0;
}
int defaultCreate(WorkArea*, std::string_view) { return 0; }
std::uint32_t defaultLength(WorkArea*, std::uint16_t) { return 0; }
ErrCode defaultGet(WorkArea*, std::uint16_t, Value* item) {
  *item = Value::memo("");
  return 0;
}
// Without a memo file a value has nowhere to go: it is refused, not lost.
ErrCode defaultPut(WorkArea*, std::uint16_t, Value* item) {
  const bool empty = item->isNil() || (item->isString() && item->asString().empty());
  return empty ? 0 : 1020;
}
std::string_view defaultExtension() { return ".OBT"; }
int defaultLoadHeader(WorkArea*, int) { return 0; }
int defaultFlushHeader(WorkArea*, int) { return 0; }

const MemoInterface kDefault = [] {
  MemoInterface m;
  m.setVersion = defaultSetVersion;
  m.versionOk = memoVersionOk;
  m.open = defaultOpen;
  m.create = defaultCreate;
  m.length = defaultLength;
  m.get = defaultGet;
  m.put = defaultPut;
  m.extension = defaultExtension;
  m.loadHeader = defaultLoadHeader;
  m.flushHeader = defaultFlushHeader;
  return m;
}();

}  // namespace

const MemoInterface& defaultMemoInterface() { return kDefault; }

}  // namespace orb::driver

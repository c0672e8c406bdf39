#include "driver/memo_interface.h"

#include "driver/dbf_format.h"

namespace orb::driver {

void memoSetVersion(WorkArea* area) {
  area->header[kHdrVersion] = area->encryptionOn ? kVersionMemoEnciphered : kVersionMemo;
}

int memoVersionOk(WorkArea* area) {
  switch (area->header[kHdrVersion]) {
    case 0x03: case 0x83: case 0x06: case 0x86:
    case 0xE5: case 0xE6: case 0xF5: case 0xF6:
      return 1;
    default:
      return 0;
  }
}

bool versionHasMemoFile(std::uint8_t v) { return v == 0xE5 || v == 0xE6 || v == 0xF5 || v == 0xF6; }

namespace {

int defaultOpen(WorkArea* area, std::string_view) {
  if (versionHasMemoFile(area->header[kHdrVersion])) area->hasMemo = 1;
  return 0;
}
int defaultCreate(WorkArea*, std::string_view) { return 0; }
std::uint32_t defaultLength(WorkArea*, std::uint16_t) { return 0; }
ErrCode defaultGet(WorkArea*, std::uint16_t, Value* item) {
  *item = Value::memo("");
  return 0;
}
ErrCode defaultPut(WorkArea*, std::uint16_t, Value* item) {
  return item->isBlock() ? 1020 : 0;
}
std::string_view defaultExtension() { return ".OBT"; }
int defaultLoadHeader(WorkArea*, int) { return 0; }
int defaultFlushHeader(WorkArea*, int) { return 0; }

const MemoInterface kDefault = [] {
  MemoInterface m;
  m.setVersion = memoSetVersion;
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

// The memo interface: the operations through which the DBF layer reaches the
// memo engine, always via the work area's `memoInterface`.
//
//   #  operation         called by                     result
//   1  setVersion        header write when hasMemo     sets the version byte (0xE6 enciphered, else 0xE5)
//   2  versionOk         header read                   non-zero when the version byte is acceptable
//   3  open              table open                    0 when the memo file is open (or not needed)
//   4  create            table create                  creates the memo file (0 also on failure)
//   5  length            getValueLength                32-bit length of the value
//   6  get               getValue of a memo field      fills the item; 0
//   7  put               putValue of a memo field      0, or 1020 for a value it cannot store
//   8  extension         memo engine                   ".OBT" or the memo extension setting
//   9  loadHeader        the index driver's open       0 or -1
//   10 flushHeader       memo engine                   0 or -1
// Two lifecycle entries follow the ten: closePrepare (table close: write the
// header copy back, release it) and empty (zap). Either may be null.
//
// Operations 1 and 2 are pure header rules and are built here. Areas
// without a memo engine (OBDBF's own) use the default interface below: it
// notes that a table has a memo file (so the version byte survives a write
// back) but opens none; memo fields read as empty values and a value
// written to them is refused with 1020 rather than lost.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/core/status.h"
#include "host/core/value.h"

namespace orb {
struct WorkArea;

struct MemoInterface {
  void (*setVersion)(WorkArea* area) = nullptr;
  int (*versionOk)(WorkArea* area) = nullptr;
  int (*open)(WorkArea* area, std::string_view tableFile) = nullptr;
  int (*create)(WorkArea* area, std::string_view tableFile) = nullptr;
  std::uint32_t (*length)(WorkArea* area, std::uint16_t field) = nullptr;
  ErrCode (*get)(WorkArea* area, std::uint16_t offset, Value* item) = nullptr;
  ErrCode (*put)(WorkArea* area, std::uint16_t offset, Value* item) = nullptr;
  std::string_view (*extension)() = nullptr;
  int (*loadHeader)(WorkArea* area, int createFlag) = nullptr;
  int (*flushHeader)(WorkArea* area, int force) = nullptr;
  // Lifecycle entries beyond the ten operations.
  void (*closePrepare)(WorkArea* area) = nullptr;
  void (*empty)(WorkArea* area) = nullptr;
};

}  // namespace orb

namespace orb::driver {

// Operation 1: 0xE6 when the area's encryptionOn is set, else 0xE5.
void memoSetVersion(WorkArea* area);
// Operation 2: 0x03 0x83 0x06 0x86 0xE5 0xE6 0xF5 0xF6 and Visual FoxPro's
// 0x30 0x31 0x32 are acceptable.
int memoVersionOk(WorkArea* area);
// Whether a version byte says the table keeps an OBT memo file.
bool versionHasMemoFile(std::uint8_t version);

// Whether the table's field descriptors (read from its file, whose header
// has been read) include a memo field.
bool declaresMemoFields(const WorkArea* area);

// The interface of areas without a memo engine.
const MemoInterface& defaultMemoInterface();

// The interface of an area: its own, else the default.
inline const MemoInterface& memoOf(const WorkArea* area);

}  // namespace orb::driver

#include "host/rdd/workarea.h"

namespace orb::driver {
inline const MemoInterface& memoOf(const WorkArea* area) {
  return area->memoInterface ? *area->memoInterface : defaultMemoInterface();
}
}  // namespace orb::driver

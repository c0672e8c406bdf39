// OB_ROLLBAC: throws away the pending changes of the current record, so that
// it reads again as the table stores it.
//
// Two kinds of change cannot simply be dropped with the buffer:
// - A memo assignment has already written the memo file, and the old value's
//   blocks may be free again and reused. The record keeps the memo
//   references it holds now (the memo values stand); everything else returns
//   to the stored record.
// - An appended record is counted in the table before it is first written.
//   It returns to the blank record the append made and stays pending, so
//   that it is still written, with its keys, when the area moves on.
#include <cstring>
#include <vector>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "host/rdd/areas.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "services/service_functions.h"

namespace orb::services {
namespace {

bool ourTable(const WorkArea* a) {
  return equalsIgnoreCase(a->driverName, "OBDBF") || equalsIgnoreCase(a->driverName, "ORBOBX");
}

// The memo fields' bytes of the record buffer, in field order.
std::vector<std::uint8_t> memoReferences(const WorkArea* a) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t i = 0; i < a->fieldCount && i < a->fieldOffsets.size(); ++i)
    if (a->fields[i].type == kFieldMemo) {
      const std::uint8_t* p = a->recordBuffer.data() + a->fieldOffsets[i];
      out.insert(out.end(), p, p + a->fields[i].width);
    }
  return out;
}

void putMemoReferences(WorkArea* a, const std::vector<std::uint8_t>& refs) {
  std::size_t k = 0;
  for (std::uint16_t i = 0; i < a->fieldCount && i < a->fieldOffsets.size(); ++i)
    if (a->fields[i].type == kFieldMemo) {
      std::memcpy(a->recordBuffer.data() + a->fieldOffsets[i], refs.data() + k, a->fields[i].width);
      k += a->fields[i].width;
    }
}

void rollBack(WorkArea* a) {
  if (!a->recordHot || !a->bufferValid || a->recordBuffer.size() < a->recordLength) {
    a->recordHot = 0;
    a->bufferValid = 0;
    return;
  }
  const std::vector<std::uint8_t> refs = a->hasMemo ? memoReferences(a) : std::vector<std::uint8_t>();
  if (a->recordAppended) {
    std::memset(a->recordBuffer.data(), ' ', a->recordLength);
    if (a->encryptionOn == 1) a->recordBuffer[0] = static_cast<std::uint8_t>(driver::kLiveEnciphered);
    a->isDeleted = 0;
    putMemoReferences(a, refs);
    return;
  }
  a->recordHot = 0;
  a->bufferValid = 0;
  if (refs.empty() || driver::readRecord(a) != 0) return;
  if (memoReferences(a) != refs) {
    putMemoReferences(a, refs);
    a->recordHot = 1;  // the record was made hot before: its locks and old keys stand
  }
}

// OB_ROLLBAC([area]): 0 = the current area and its related children; a
// number = that area; anything else = the current area.
bool obRollBac(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  out = Value::logical(false);
  const Value& arg = argAt(args, 0);
  const bool withChildren = arg.isNumeric() && arg.asInteger() == 0;
  std::uint16_t n = areas::currentNumber();
  if (arg.isNumeric() && !withChildren) {
    const std::int64_t v = arg.asInteger();
    n = v >= 1 && v <= areas::kMaxAreas ? static_cast<std::uint16_t>(v) : 0;
  }
  WorkArea* a = n ? areas::get(n) : nullptr;
  if (!a) {
    driver::setLastError(driver::kLastNoTable);
    return true;
  }
  if (!ourTable(a)) return true;
  rollBack(a);
  if (withChildren)
    for (const auto& r : a->relations)
      if (r && r->child && ourTable(r->child)) rollBack(r->child);
  out = Value::logical(true);
  return true;
}

constexpr FunctionEntry kRollbackFunctions[] = {{"OB_ROLLBAC", obRollBac}};

}  // namespace

std::span<const FunctionEntry> rollbackFunctions() { return kRollbackFunctions; }

}  // namespace orb::services

// A view of a field's bytes in the record buffer, for readers that take a
// character field's text straight from it instead of asking getValue.
//
// The table layer keeps recordBuffer as the current record's bytes while
// bufferValid is set, with field i at fieldOffsets[i]. The bytes are the
// field's value only when nothing has to run before a read: no relation is
// waiting to move a child, no read trigger is active, and the field cannot
// be null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/rdd/workarea.h"

namespace orb {

// Where field `field` (0-based) begins in a record of the area, for readers
// that test record bytes themselves (a stored record as the table layer
// hands it over, or the buffer); false when the table layer keeps no place
// for it.
inline bool fieldOffset(const WorkArea* a, std::uint16_t field, std::uint16_t* offset) {
  if (field >= a->fieldOffsets.size()) return false;
  *offset = a->fieldOffsets[field];
  return true;
}

// The field's `width` bytes in the record buffer, or nullptr when the value
// must come from the driver's getValue.
inline const char* fieldView(const WorkArea* a, std::uint16_t field, std::uint16_t width) {
  std::uint16_t at = 0;
  if (!a->bufferValid || a->pendingRelation || a->triggersActive || !fieldOffset(a, field, &at)) return nullptr;
  // A field that may be null (Visual FoxPro) is null by a bit elsewhere.
  if (field < a->fields.size() && (a->fields[field].flags & kFieldFlagNullable)) return nullptr;
  if (std::size_t{at} + width > a->recordBuffer.size()) return nullptr;
  return reinterpret_cast<const char*>(a->recordBuffer.data()) + at;
}

}  // namespace orb

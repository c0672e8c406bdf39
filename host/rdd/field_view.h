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

// The field's `width` bytes in the record buffer, or nullptr when the value
// must come from the driver's getValue.
inline const char* fieldView(const WorkArea* a, std::uint16_t field, std::uint16_t width) {
  if (!a->bufferValid || a->pendingRelation || a->triggersActive || field >= a->fieldOffsets.size())
    return nullptr;
  // A field that may be null (Visual FoxPro) is null by a bit elsewhere.
  if (field < a->fields.size() && (a->fields[field].flags & kFieldFlagNullable)) return nullptr;
  const std::size_t at = a->fieldOffsets[field];
  if (at + width > a->recordBuffer.size()) return nullptr;
  return reinterpret_cast<const char*>(a->recordBuffer.data()) + at;
}

}  // namespace orb

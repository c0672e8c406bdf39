// Triggers: a C++ callable the table calls at each of its events
// (Table::SetTrigger).
//
//   event        when                                  value     answer counts
//   kPostUse     the table was opened                  -         no
//   kUpdate      a changed record is about to be written -       yes
//   kAppend      a record is about to be appended      -         yes
//   kDelete      a record is about to be deleted       -         yes
//   kRecall      a record is about to be recalled      -         yes
//   kPack        the table is about to be packed       -         yes
//   kZap         the table is about to be zapped       -         yes
//   kPut         a field is about to be written        the new   yes
//   kGet         a field was read                      the read  no
//   kPreClose    the table is about to close           -         yes
//   kPostClose   the table closed                      -         no
//
// For kPut and kGet, *value is the field's value and the trigger may change
// it: the table then writes (kPut) or hands over (kGet) the changed value.
// Answering false where the answer counts stops the operation; the call
// that caused it answers kRefused and the table is as it was.
//
// The trigger runs inside the call that caused the event, under the
// library's lock (engine.h): it must not use its own table (its record is
// in the middle of a change); it may use other tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "orb/datum.h"
#include "orb/export.h"

namespace orb {

enum class TriggerEvent : std::uint8_t {
  kPreUse = 1, kPostUse, kUpdate, kAppend, kDelete, kRecall,
  kPack, kZap, kPut, kGet, kPreClose, kPostClose,
};

// "update", "put", ...
ORB_EXPORT const char* EventName(TriggerEvent event);

// recno: the record concerned (0 when none); field: the field's name for
// kPut and kGet, else "".
using Trigger = std::function<bool(TriggerEvent event, std::uint32_t recno, std::string_view field, Datum* value)>;

}  // namespace orb

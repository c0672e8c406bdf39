// Application filters by handle (q7_filters.cpp): registers _Q7EMPTYFI,
// q7_FreeFilter, Q7_SETAREA, Q7_GETAREA, Q7_CHGOWNE, q7_FiltAddRec,
// q7_FiltDropRec, Q7_FILTCHG, Q7_ISFILTR, Q7_FILTINV, Q7_FILTCOU,
// q7_FiltRecNo, q7_FiltInfo, q7_FiltJoin, q7_Refilter, Q7_NEWFILT and
// _Q7ISCLIPV under the host's 10-character names.
#pragma once

#include <string_view>

#include "host/core/value.h"

namespace orb::optimizer {

void registerFilterFunctions();
// Whether a text is a plain, optionally aliased, identifier: every
// character but the last a letter, digit or "_", or a "->" not at the end
// (so "(CVAR)" passes from its second character on).
bool plainIdentifier(std::string_view text);
// The index creation of the command layer (q7_create.cpp): Q7_ORDCOND,
// _Q7CONDSET, Q7_ORDCREA, Q7_CREATEI and _Q7CONVERT.
void registerCreateFunctions();
// A FOR text "(v)" whose block gives a condition text: cFor becomes that
// text and bFor its block, so the condition is optimized on what the
// variable holds (_Q7CONVERT). Anything else is left as it is.
void resolveParenthesised(Value& cFor, Value& bFor);

}  // namespace orb::optimizer

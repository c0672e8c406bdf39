// Application filters by handle (q7_filters.cpp): registers _Q7EMPTYFI,
// q7_FreeFilter, Q7_SETAREA, Q7_GETAREA, Q7_CHGOWNE, q7_FiltAddRec,
// q7_FiltDropRec, Q7_FILTCHG, Q7_ISFILTR, Q7_FILTINV, Q7_FILTCOU,
// q7_FiltRecNo, q7_FiltInfo, q7_FiltJoin, q7_Refilter, Q7_NEWFILT and
// _Q7ISCLIPV under the host's 10-character names.
#pragma once

namespace orb::optimizer {

void registerFilterFunctions();

}  // namespace orb::optimizer

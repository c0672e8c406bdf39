// The query optimizer's engine: a filter or FOR condition becomes a bitmap
// of record numbers built from range scans of the work area's orders, plus a
// compiled remainder for what the indexes cannot decide.
//
//   codes.h           status codes, levels, settings and the module state
//   record_bitmap.h   RecordBitmap and the bitmap list (handles 1..999)
//   host/rdd/scan_interface.h  what an index engine supplies: ScanInterface
//                     (declared by the host, so an index driver needs no
//                     part of the optimizer to supply it)
//   filter_analysis.h the condition split into terms matched with orders,
//                     its postfix form and its level (full, partial, none)
//   filter_build.h    the bitmap of a condition from range scans
//   area_filter.h     Q7INIT, the filtered skip and the command filter
//   command_layer.h   COUNT FOR and the explanation of a condition
//
// The optimizer depends on the host runtime and on ScanInterface only; an
// index driver takes part by giving its work areas a ScanInterface.
#pragma once

#include "optimizer/codes.h"
#include "optimizer/filter_analysis.h"
#include "optimizer/filter_build.h"
#include "optimizer/record_bitmap.h"
#include "host/rdd/scan_interface.h"

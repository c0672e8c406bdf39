// The 74-slot method table through which the host drives a work area.
//
// Slot order is the host's. Every routine takes the work area first and
// returns a 16-bit status (0 = success) except raiseError, which returns the
// error handler's answer. Slots 55, 64 and 68 have no role here; they keep
// the host's routine that reports an unsupported operation.
//
// A layered driver builds its table by copying its parent's finished table,
// keeping that copy untouched as its super table, and writing the non-null
// slots of its own override table over it (inheritTable in host/rdd/registry.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/rdd/area_types.h"
#include "host/core/error.h"
#include "host/core/status.h"
#include "host/core/value.h"

namespace orb {

// A declaration is enough here because the signatures only pass pointers to the area. Code that
// reads the area's members has to include its full definition.
struct WorkArea;

// X(slot, name, signature-after-area)
#define ORB_METHOD_SLOTS(X)                                                  \
  X(0, bof, std::uint16_t* flag)                                            \
  X(1, eof, std::uint16_t* flag)                                            \
  X(2, found, std::uint16_t* flag)                                          \
  X(3, goBottom, )                                                          \
  X(4, goTo, std::uint32_t record)                                          \
  X(5, goToId, const Value* id)                                             \
  X(6, goTop, )                                                             \
  X(7, seek, bool softSeek, const Value* key, bool findLast)                \
  X(8, skip, std::int32_t n)                                                \
  X(9, skipFilter, std::int32_t direction)                                  \
  X(10, skipRaw, std::int32_t n)                                            \
  X(11, addField, FieldInfo* info)                                          \
  X(12, append, bool releaseLocks)                                          \
  X(13, deleteRecord, )                                                     \
  X(14, deleted, std::uint16_t* flag)                                       \
  X(15, fieldCount, std::uint16_t* count)                                   \
  X(16, fieldName, std::uint16_t field, std::string* name)                  \
  X(17, flush, )                                                            \
  X(18, getValue, std::uint16_t field, Value* item)                         \
  X(19, getValueLength, std::uint16_t field, std::uint32_t* length)         \
  X(20, goCold, )                                                           \
  X(21, goHot, )                                                            \
  X(22, putRecord, const std::uint8_t* buffer)                              \
  X(23, putValue, std::uint16_t field, Value* item)                         \
  X(24, recall, )                                                           \
  X(25, recordCount, std::uint32_t* count)                                  \
  X(26, recordNumber, Value* item)                                          \
  X(27, setFieldExtent, std::uint16_t count)                                \
  X(28, alias, std::string* name)                                           \
  X(29, close, )                                                            \
  X(30, create, OpenInfo* info)                                             \
  X(31, info, std::uint16_t code, Value* item)                              \
  X(32, newArea, )                                                          \
  X(33, open, OpenInfo* info)                                               \
  X(34, release, )                                                          \
  X(35, structSize, std::uint16_t* size)                                    \
  X(36, sysName, std::string* name)                                         \
  X(37, evaluate, EvalInfo* info)                                           \
  X(38, pack, )                                                             \
  X(39, sort, SortInfo* info)                                               \
  X(40, transfer, TransferInfo* info)                                       \
  X(41, transferRecord, TransferInfo* info)                                 \
  X(42, zap, )                                                              \
  X(43, childEnd, Relation* relation)                                       \
  X(44, childStart, Relation* relation)                                     \
  X(45, childSync, Relation* relation)                                      \
  X(46, syncChildren, )                                                     \
  X(47, clearRelations, )                                                   \
  X(48, forceRelation, )                                                    \
  X(49, relationArea, std::uint16_t relation, std::uint16_t* areaNumber)    \
  X(50, relationEval, Relation* relation)                                   \
  X(51, relationText, std::uint16_t relation, std::string* text)            \
  X(52, setRelation, Relation* relation)                                    \
  X(53, orderListAdd, OrderInfoArgs* info)                                  \
  X(54, orderListClear, )                                                   \
  X(55, reserved55, )                                                       \
  X(56, orderListFocus, OrderInfoArgs* info)                                \
  X(57, orderListRebuild, )                                                 \
  X(58, orderCondition, OrderCondInfo* info)                                \
  X(59, orderCreate, OrderCreateInfo* info)                                 \
  X(60, orderDestroy, OrderInfoArgs* info)                                  \
  X(61, orderInfo, std::uint16_t code, OrderInfoArgs* info)                 \
  X(62, clearFilter, )                                                      \
  X(63, clearLocate, )                                                      \
  X(64, reserved64, )                                                       \
  X(65, filterText, std::string* text)                                      \
  X(66, setFilter, FilterInfo* info)                                        \
  X(67, setLocate, ScopeInfo* info)                                         \
  X(68, reserved68, )                                                       \
  X(69, compile, std::string_view text)                                     \
  X(70, raiseError, ErrorInfo* info)                                        \
  X(71, evalBlock, const Value* block)                                      \
  X(72, lock, LockInfo* info)                                               \
  X(73, unlock, std::uint32_t record)

// Must equal the number of rows above, numbered 0 to 73. It sizes kMethodSlotNames, and a
// static_assert in method_table.cpp compares it with the size of MethodTable, so adding a row
// means raising it too. finishedTable also checks it at run time: a driver library that reports
// another count is refused before its routine is given a table to fill, since the two sides would
// disagree about the layout.
inline constexpr std::uint16_t kMethodSlotCount = 74;

// Function-pointer types: Method_<name>.
#define ORB_DECLARE_METHOD_TYPE(slot, name, ...) \
  using Method_##name = ErrCode (*)(WorkArea * area __VA_OPT__(, ) __VA_ARGS__);
// Each row becomes one alias. X(8, skip, std::int32_t n) gives Method_skip, a pointer to a
// function taking (WorkArea* area, std::int32_t n). A row with nothing after its last comma, such
// as X(6, goTop, ), has empty variadic arguments; __VA_OPT__ then drops the comma as well, leaving
// (WorkArea* area) instead of a syntax error. The aliases must come before the struct, whose
// fields use them, and closed_area.cpp derives its stubs from them.
ORB_METHOD_SLOTS(ORB_DECLARE_METHOD_TYPE)
#undef ORB_DECLARE_METHOD_TYPE

struct MethodTable {
// Null means "not set", and override tables depend on that default. A table that sets only goTop
// and skip has filledSlots 2, and overrideSlots copies just those two, leaving the other 72
// routines of the target in place. It follows that an override cannot clear an inherited slot by
// holding null. A table about to be called through needs its slots filled first, by copying a
// finished table or by assigning each one.
#define ORB_DECLARE_METHOD_FIELD(slot, name, ...) Method_##name name = nullptr;
  // Fields are laid out in row order, so the position of a row decides its place in memory: skip,
  // the ninth row, follows eight pointers and starts at byte 64 where pointers take 8 bytes. The
  // written slot number does not affect the layout; sameSlot uses it as a case label, where a
  // duplicate fails to compile. Keep position and number in step when editing the list, otherwise
  // kMethodSlotNames[i] and sameSlot(a, b, i) would refer to different methods.
  ORB_METHOD_SLOTS(ORB_DECLARE_METHOD_FIELD)
#undef ORB_DECLARE_METHOD_FIELD
};

// Slot names in slot order (for diagnostics and tests).
extern const std::array<const char*, kMethodSlotCount> kMethodSlotNames;

// Writes every non-null slot of `overrides` over `table`.
void overrideSlots(MethodTable& table, const MethodTable& overrides);
// Number of non-null slots.
int filledSlots(const MethodTable& table);
// Whether slot `slot` of a and b hold the same routine.
bool sameSlot(const MethodTable& a, const MethodTable& b, int slot);

}  // namespace orb

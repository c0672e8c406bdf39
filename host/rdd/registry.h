// The driver registry: named drivers, their libraries, method-table
// inheritance and reference counts.
//
// Registration (RDDREGISTE) takes a name of at most 8 characters and a type;
// at most 50 drivers. A driver's finished method table is built on its first
// use by calling its GETFUNCTABLE export, which asks inheritTable() to copy
// its parent's finished table (looking the parent up here, which raises the
// parent's reference count) and to write its own slots over it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/rdd/method_table.h"
#include "host/core/status.h"

namespace orb::rdd {

inline constexpr std::size_t kMaxDrivers = 50;
inline constexpr std::size_t kMaxDriverName = 8;
inline constexpr ErrCode kParentMissing = 8;

// A driver library as the host learns it: its exports.
struct DriverLibrary {
  std::string moduleName;
  // GETFUNCTABLE(count, table): writes 74 to count; a null table returns 0 at once.
  ErrCode (*getFuncTable)(std::uint16_t* count, MethodTable* table) = nullptr;
  // The start-up entry (returns 1).
  int (*startup)() = nullptr;
  // WEP, called at shutdown when present (returns 1).
  int (*wep)() = nullptr;
};

// RDDREGISTE: false for an empty or too long name, a full registry or a name
// already registered.
bool registerDriver(std::string_view name, std::uint16_t type, const DriverLibrary* library);
bool isRegistered(std::string_view name);
std::uint16_t driverType(std::string_view name);  // 0 when unknown

// The finished table of a driver (built on first use), or nullptr when the
// driver is unknown or its GETFUNCTABLE failed.
const MethodTable* finishedTable(std::string_view name);

// The inherit service: fills `table` with the parent's finished table (the
// host's default table when parentName is empty), copies it into `super`,
// then writes every non-null slot of `overrides` over `table`. Returns 0, or
// kParentMissing (table left as it was) when the named parent is unknown.
ErrCode inheritTable(MethodTable* table, const MethodTable* overrides, MethodTable* super,
                     std::string_view parentName);

// Reference counts: raised by inheritTable for the named parent.
int referenceCount(std::string_view name);
void releaseDriver(std::string_view name);

// Host symbols whose routine takes a finished method table: the query
// optimizer's Q7INIT, which the index driver's GETFUNCTABLE calls with its
// table. Registering a null routine removes the symbol.
using TableRoutine = void (*)(MethodTable* table);
void setSymbolRoutine(std::string_view name, TableRoutine routine);
// The routine of that symbol (names compared as host symbols), or nullptr.
TableRoutine symbolRoutine(std::string_view name);

// The host's default method table.
const MethodTable& defaultTable();

// Runs every registered driver's WEP (program end) and forgets the finished tables.
void shutdown();
// Empties the registry (tests).
void resetForTests();

}  // namespace orb::rdd

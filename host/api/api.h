// The application API: the host language's database commands and functions
// as C++ calls. Each is a thin call through the current area's method table.
//
// Conventions: functions that the host language gives a logical or numeric
// result return it; commands return the method's status (0 = success). With
// no table in the current area, functions return their neutral value
// (false, 0, NIL) and commands return kFailure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/rdd/area_types.h"
#include "host/core/status.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"

namespace orb::db {

// RDDSETDEFAULT / RDDSETDEFAULT(): the driver used when none is named.
void setDefaultDriver(std::string_view name);
std::string defaultDriver();

// USE file [ALIAS a] [SHARED|EXCLUSIVE] [READONLY] [VIA driver] in the
// current area (inNewArea: in the lowest free area, which is selected).
// Closes what the area held first. Returns 0 when the table is open.
ErrCode useArea(std::string_view driver, std::string_view file, std::string_view alias = "",
                bool shared = false, bool readOnly = false, bool inNewArea = false);
// DBCREATE(file, structure, driver): creates the table; with keepOpen the
// new table stays open in the current area (as the host's create leaves it).
// createVersion asks the driver for a table variant by its version byte
// (OpenInfo::createVersion; 0 = the driver's choice).
ErrCode createTable(std::string_view file, const std::vector<FieldInfo>& fields,
                    std::string_view driver = "", bool keepOpen = false,
                    std::string_view alias = "", std::uint8_t createVersion = 0);
// A structure entry as DBSTRUCT() gives it: name, type letter, width, decimals.
FieldInfo field(std::string_view name, char type, std::uint16_t width = 0, std::uint16_t decimals = 0);

ErrCode closeArea();  // the current area
void closeAll();
std::uint16_t select(std::uint16_t n);          // SELECT n (0 = lowest free); returns the number
std::uint16_t select(std::string_view alias);   // SELECT alias; 0 when unknown (nothing changes)
std::uint16_t currentArea();
bool used();
std::string alias(std::uint16_t area = 0);      // ALIAS(); "" when unused

// Fields (1-based numbers as FIELDGET()).
std::uint16_t fieldCount();
std::string fieldName(std::uint16_t n);
std::uint16_t fieldPos(std::string_view name);  // 0 when absent
Value fieldGet(std::uint16_t n);
Value fieldGet(std::string_view name);
ErrCode fieldPut(std::uint16_t n, const Value& v);
ErrCode fieldPut(std::string_view name, const Value& v);

// Navigation.
ErrCode goTop();
ErrCode goBottom();
ErrCode goTo(std::uint32_t record);
ErrCode skip(std::int32_t n = 1);
bool seek(const Value& key, bool softSeek = false, bool findLast = false);
bool seek(const Value& key, bool softSeek, bool findLast, ErrCode* status);
bool bof();
bool eof();
bool found();
std::uint32_t recno();
std::uint32_t reccount();

// Records.
ErrCode append(bool releaseLocks = true);
ErrCode deleteRecord();
ErrCode recall();
bool deleted();
ErrCode commit();   // DBCOMMIT: flush
ErrCode pack();
ErrCode zap();

// Locks.
bool rlock();                               // RLOCK()
bool flock();                               // FLOCK()
bool dbRLock(std::uint32_t record = 0);     // DBRLOCK([n])
ErrCode dbUnlock(std::uint32_t record = 0); // DBUNLOCK() / DBRUNLOCK(n)
std::vector<std::uint32_t> dbRLockList();   // DBRLOCKLIST()

// Filters and relations.
ErrCode setFilter(std::string_view text);   // compiled in the current area
ErrCode setFilter(const Value& block, std::string_view text);
ErrCode clearFilter();
std::string filterText();
// SET RELATION TO keyText INTO childAlias [ADDITIVE].
ErrCode setRelation(std::string_view childAlias, std::string_view keyText, bool additive = false);
ErrCode clearRelations();

// Orders.
ErrCode ordListAdd(std::string_view bagName);
ErrCode ordListClear();
ErrCode ordListRebuild();   // REINDEX
ErrCode ordSetFocus(const Value& order, std::string_view bagName = "");  // tag name or number
ErrCode ordCreate(std::string_view bagName, std::string_view tagName, std::string_view keyText,
                  bool unique = false, std::string_view forText = "");
ErrCode ordDestroy(const Value& order, std::string_view bagName = "");
Value orderInfo(std::uint16_t code, const Value& order = Value(), std::string_view bagName = "",
                const Value& newValue = Value());
ErrCode ordCondSet(const OrderCondInfo& condition);

// Information query of the current area's driver (the info method).
Value dbInfo(std::uint16_t code);

// DBSTRUCT(): the current area's fields as they were added; empty when unused.
std::vector<FieldInfo> dbStruct();
// The full name of the current area's table file; "" when unused.
std::string tableFileName();
// The number of orders in the current area's order list.
std::uint16_t ordCount();

// The current area's WorkArea (nullptr when unused): for host-callable
// functions and commands that need the method table.
WorkArea* currentWorkArea();

}  // namespace orb::db

/*
 * Keeps the registered drivers and builds each one's method table the first time finishedTable is
 * asked for it. A layered driver's getFuncTable can call inheritTable, which calls finishedTable
 * for the parent, so a chain of drivers is built from the root up. A separate list maps symbol
 * names to table routines. All of this is process-wide state without locking.
 */
#include "host/rdd/registry.h"

#include <memory>
#include <vector>

#include "host/core/symbols.h"
#include "host/core/text.h"

namespace orb::rdd {
namespace {

struct Entry {
  std::string name;
  std::uint16_t type = 0;
  const DriverLibrary* library = nullptr;
  int references = 0;
  bool building = false;                // GETFUNCTABLE running (guards cycles)
  // Held by pointer so that a table handed out keeps its address when the vector grows and moves
  // its entries.
  std::unique_ptr<MethodTable> table;   // finished table, once built
};

std::vector<Entry>& entries() {
  static std::vector<Entry> e;
  return e;
}

Entry* find(std::string_view name) {
  for (Entry& e : entries())
    if (equalsIgnoreCase(e.name, name)) return &e;
  return nullptr;
}

std::vector<std::pair<std::string, TableRoutine>>& tableRoutines() {
  static std::vector<std::pair<std::string, TableRoutine>> r;
  return r;
}

}  // namespace

void setSymbolRoutine(std::string_view name, TableRoutine routine) {
  auto& r = tableRoutines();
  const std::string key = symbolKey(name);
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it->first == key) {
      // A null routine removes the name; returning straight after the erase avoids using the
      // invalidated iterator.
      if (routine) it->second = routine;
      else r.erase(it);
      return;
    }
  if (routine && !key.empty()) r.emplace_back(key, routine);
}

TableRoutine symbolRoutine(std::string_view name) {
  const std::string key = symbolKey(name);
  for (auto& [k, routine] : tableRoutines())
    if (k == key) return routine;
  return nullptr;
}

bool registerDriver(std::string_view name, std::uint16_t type, const DriverLibrary* library) {
  if (name.empty() || name.size() > kMaxDriverName || !library) return false;
  // Names are unique regardless of case.
  if (entries().size() >= kMaxDrivers || find(name)) return false;
  Entry e;
  e.name = upper(name);
  e.type = type;
  e.library = library;
  entries().push_back(std::move(e));
  return true;
}

bool isRegistered(std::string_view name) { return find(name) != nullptr; }

std::uint16_t driverType(std::string_view name) {
  const Entry* e = find(name);
  return e ? e->type : 0;
}

const MethodTable* finishedTable(std::string_view name) {
  Entry* e = find(name);
  if (!e || !e->library || !e->library->getFuncTable) return nullptr;
  if (e->table) return e->table.get();
  if (e->building) return nullptr;
  // While this is set, a driver that inherits from itself, directly or through others, gets
  // nullptr here and kParentMissing from inheritTable instead of recursing without end.
  e->building = true;
  std::uint16_t count = 0;
  // The first call passes no table and only asks for the slot count.
  if (e->library->getFuncTable(&count, nullptr) != 0 || count != kMethodSlotCount) {
    e->building = false;
    return nullptr;
  }
  auto table = std::make_unique<MethodTable>();
  // The table is stored in the entry only after success; on failure it is dropped and a later
  // request builds again.
  const ErrCode rc = e->library->getFuncTable(&count, table.get());
  // Registering drivers may have grown the vector: look the entry up again.
  e = find(name);
  e->building = false;
  if (rc != 0) return nullptr;
  e->table = std::move(table);
  return e->table.get();
}

ErrCode inheritTable(MethodTable* table, const MethodTable* overrides, MethodTable* super,
                     std::string_view parentName) {
  const MethodTable* parent = &defaultTable();
  if (!parentName.empty()) {
    parent = finishedTable(parentName);
    if (!parent) return kParentMissing;
    // Counts only named parents; the default table has no entry.
    if (Entry* e = find(parentName)) ++e->references;
  }
  *table = *parent;
  // Must be copied before the overrides go in, so that super still holds the parent's routines.
  if (super) *super = *table;
  if (overrides) overrideSlots(*table, *overrides);
  return 0;
}

int referenceCount(std::string_view name) {
  const Entry* e = find(name);
  return e ? e->references : 0;
}

void releaseDriver(std::string_view name) {
  if (Entry* e = find(name); e && e->references > 0) --e->references;
}

// Runs every wep before freeing any table, so the other drivers' tables still exist during each
// call. The entries stay registered.
void shutdown() {
  for (Entry& e : entries())
    if (e.table && e.library && e.library->wep) e.library->wep();
  for (Entry& e : entries()) e.table.reset();
}

void resetForTests() { entries().clear(); }

}  // namespace orb::rdd

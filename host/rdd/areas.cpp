/*
 * Keeps the work areas in two parallel arrays indexed by area number: one holds the pointer that
 * lookups return, the other owns the object. install and remove change both, while TemporaryEntry
 * swaps only the visible pointer and leaves ownership alone. The selected number is separate state
 * and may name an unused area.
 */
#include "host/rdd/areas.h"

#include <array>

#include "host/core/text.h"

namespace orb::areas {
namespace {

struct Table {
  std::array<WorkArea*, kMaxAreas + 1> visible{};           // index 1..kMaxAreas
  std::array<std::unique_ptr<WorkArea>, kMaxAreas + 1> owned{};
  std::uint16_t current = 1;
};

// Constant-initialised: reaching it costs no guard on the per-record paths.
constinit Table gTable;

inline Table& table() { return gTable; }

}  // namespace

WorkArea* get(std::uint16_t n) {
  if (n < 1 || n > kMaxAreas) return nullptr;
  return table().visible[n];
}

std::uint16_t currentNumber() { return table().current; }

WorkArea* current() { return get(table().current); }

std::uint16_t freeNumber() {
  for (std::uint16_t n = 1; n <= kMaxAreas; ++n)
    if (!table().visible[n]) return n;
  return 0;
}

std::uint16_t select(std::uint16_t n) {
  if (n == 0) n = freeNumber();
  // With all 250 numbers in use freeNumber gives 0, so the selection stays as it was, as it does
  // for 251 and above.
  if (n >= 1 && n <= kMaxAreas) table().current = n;
  return table().current;
}

std::uint16_t findAlias(std::string_view alias) {
  if (alias.empty()) return 0;
  for (std::uint16_t n = 1; n <= kMaxAreas; ++n) {
    WorkArea* a = table().visible[n];
    if (a && equalsIgnoreCase(a->aliasName, alias)) return n;
  }
  return 0;
}

WorkArea* install(std::uint16_t n, std::unique_ptr<WorkArea> area) {
  if (n < 1 || n > kMaxAreas || !area) return nullptr;
  Table& t = table();
  // An area still owned under n is destroyed by this assignment.
  t.owned[n] = std::move(area);
  t.visible[n] = t.owned[n].get();
  t.visible[n]->areaNumber = n;
  return t.visible[n];
}

std::unique_ptr<WorkArea> remove(std::uint16_t n) {
  if (n < 1 || n > kMaxAreas) return nullptr;
  Table& t = table();
  t.visible[n] = nullptr;
  return std::move(t.owned[n]);
}

// The initialisers save the current number and the visible entry before the body overwrites them;
// an n out of range changes neither.
TemporaryEntry::TemporaryEntry(std::uint16_t n, WorkArea* area)
    : n_(n), previousCurrent_(table().current), previousRaw_(get(n)) {
  if (n >= 1 && n <= kMaxAreas) {
    table().visible[n] = area;
    table().current = n;
  }
}

TemporaryEntry::~TemporaryEntry() {
  if (n_ >= 1 && n_ <= kMaxAreas) table().visible[n_] = previousRaw_;
  table().current = previousCurrent_;
}

}  // namespace orb::areas

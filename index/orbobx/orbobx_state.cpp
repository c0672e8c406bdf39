// The index driver's per-area state: the order list and its files.
#include "index/orbobx/orbobx_state.h"

#include "host/core/text.h"

namespace orb::orbobx {

IndexState& stateOf(WorkArea* a) {
  if (!a->indexState) {
    auto s = std::make_unique<IndexState>();
    // Slot 0 is a null filler, so an order number indexes the list directly and 0 can stand for no
    // controlling order.
    s->slots.push_back(nullptr);
    a->indexState = std::move(s);
  }
  return static_cast<IndexState&>(*a->indexState);
}

OrderTag* controlling(WorkArea* a) {
  if (!a->indexState || a->currentOrder == 0) return nullptr;
  auto& s = stateOf(a);
  return a->currentOrder < s.slots.size() ? s.slots[a->currentOrder] : nullptr;
}

// Numbers run through the files in opening order, then their tags: files with 2 and 3 tags give
// orders 1-2 and 3-5. The slots are raw pointers into the files' tag lists, so they must be
// rebuilt whenever a tag is added or destroyed.
void renumber(WorkArea* a) {
  auto& s = stateOf(a);
  s.slots.assign(1, nullptr);
  for (auto& f : s.files)
    for (auto& t : f->tags) s.slots.push_back(t.get());
  a->orderCount = static_cast<std::uint16_t>(s.slots.size() - 1);
  if (a->currentOrder > a->orderCount) a->currentOrder = 0;
}

std::unique_ptr<OrderFile> newOrderFile(WorkArea* a, fileio::Handle h, const std::string& fullPath) {
  auto f = std::make_unique<OrderFile>();
  f->area = a;
  f->handle = h;
  f->file = std::make_unique<obx::IndexFile>(h);
  f->fullPath = fullPath;
  f->name = baseNameOf(fullPath);
  f->shared = a->isShared != 0;
  return f;
}

}  // namespace orb::orbobx

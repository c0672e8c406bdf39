// An intrusive doubly linked list used by the caches as their recency order:
// front = most recently used, back = the next eviction candidate. Nodes embed
// LruHook; linking, unlinking and moving are constant time and allocate nothing.
#pragma once

namespace orb::detail {

struct LruHook {
  LruHook* prev = nullptr;
  LruHook* next = nullptr;
  bool linked() const { return prev != nullptr; }
};

class LruList {
 public:
  LruList() { head_.prev = head_.next = &head_; }
  LruList(const LruList&) = delete;
  LruList& operator=(const LruList&) = delete;

  bool empty() const { return head_.next == &head_; }
  void pushFront(LruHook* n) {
    n->next = head_.next;
    n->prev = &head_;
    head_.next->prev = n;
    head_.next = n;
  }
  static void unlink(LruHook* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = nullptr;
  }
  void moveToFront(LruHook* n) {
    if (head_.next == n) return;
    unlink(n);
    pushFront(n);
  }
  LruHook* back() const { return empty() ? nullptr : head_.prev; }
  // Walks from the least recently used towards the front.
  LruHook* before(LruHook* n) const { return n->prev == &head_ ? nullptr : n->prev; }

 private:
  LruHook head_;
};

}  // namespace orb::detail

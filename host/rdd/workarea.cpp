#include "host/rdd/workarea.h"

namespace orb {

WorkArea::~WorkArea() {
  // Lock nodes belong to the DBF layer's list; free what an abandoned area
  // still holds so that no node outlives its area.
  LockNode* n = lockListHead;
  while (n) {
    LockNode* next = n->next;
    delete n;
    n = next;
  }
  lockListHead = lockListTail = nullptr;
}

}  // namespace orb

// The full check of an area's index files: the structure, then that each
// tag's (key, record) pairs are exactly those the table's records give. A
// restricted or custom tag (a subset by design) is checked for keys that no
// record gives, not for completeness; a free-format tag's keys come from the
// application and need only name records of the table.
#include <algorithm>
#include <cstring>

#include "index/orbobx.h"
#include "index/orbobx_state.h"

namespace orb::orbobx {

std::vector<std::string> checkArea(WorkArea* a) {
  std::vector<std::string> out;
  if (!a->indexState) return out;
  (void)a->methods->goCold(a);
  std::uint32_t keep = a->recordNumber;
  for (auto& f : stateOf(a).files) {
    bool locked = lockIndex(a, *f, false);
    (void)f->file->flush(false);
    if (!f->shared) (void)f->file->writeHeader();
    auto verify = [&](const obx::CheckedTag& ct) -> std::string {
      OrderTag* t = nullptr;
      for (auto& x : f->tags)
        if (x->name == ct.name) t = x.get();
      if (!t) return "tag not open";
      if (t->freeFormat()) {
        // Keys given by the application: any key, for a record that exists.
        for (std::size_t i = 0; i < ct.keys.size(); ++i)
          if (ct.keys.record(i) == 0 || ct.keys.record(i) > a->recordCount)
            return "record " + std::to_string(ct.keys.record(i)) + " is not in the table";
        return "";
      }
      using Pair = std::pair<std::vector<std::uint8_t>, std::uint32_t>;
      std::vector<Pair> want, got;
      std::vector<std::uint8_t> key;
      for (std::uint32_t r = 1; r <= a->recordCount; ++r) {
        if (superTable().goTo(a, r) != 0) return "record " + std::to_string(r) + " unreadable";
        if (!forHolds(a, *t)) continue;
        if (!makeKey(a, *t, key)) return "key of record " + std::to_string(r) + " cannot be made";
        want.emplace_back(key, r);
      }
      std::sort(want.begin(), want.end());
      for (std::size_t i = 0; i < ct.keys.size(); ++i)
        got.emplace_back(std::vector<std::uint8_t>(ct.keys.key(i), ct.keys.key(i) + ct.keys.keyLength()),
                         ct.keys.record(i));
      std::sort(got.begin(), got.end());
      if (t->creationFlags != 0) {
        // A restricted or custom tag holds a subset: every key must be one a
        // record gives, but records may be missing.
        for (const Pair& g : got)
          if (!std::binary_search(want.begin(), want.end(), g))
            return "record " + std::to_string(g.second) + " has a key the table does not give";
        return "";
      }
      if (t->tree->unique()) {
        // A unique tag holds each key once, for a record that gives it. A key
        // may be absent: when the record that held it changes, the other
        // records with that key are not entered (REINDEX brings them back).
        for (std::size_t i = 0; i < got.size(); ++i) {
          if (i > 0 && got[i].first == got[i - 1].first)
            return "key of record " + std::to_string(got[i].second) + " stands twice in a unique tag";
          if (!std::binary_search(want.begin(), want.end(), got[i]))
            return "record " + std::to_string(got[i].second) + " has a key the table does not give";
        }
        return "";
      }
      if (got == want) return "";
      std::size_t i = 0;
      while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
      if (i < want.size() && (i >= got.size() || want[i] < got[i]))
        return "record " + std::to_string(want[i].second) + " missing from the tag";
      return "record " + std::to_string(got[i].second) + " has a key the table does not give";
    };
    auto r = obx::checkIndex(*f->file, verify);
    for (auto& issue : r.issues) out.push_back(f->name + ": " + issue.text());
    if (locked) unlockIndex(a, *f, false);
  }
  (void)superTable().goTo(a, keep);
  for (auto& f : stateOf(a).files)
    for (auto& t : f->tags) t->tree->invalidate();
  return out;
}

}  // namespace orb::orbobx

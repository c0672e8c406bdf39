// The full check of an area's index files: the structure, then that each
// tag's (key, record) pairs are exactly those the table's records give. A
// restricted or custom tag (a subset by design) is checked for keys that no
// record gives, not for completeness; a free-format tag's keys come from the
// application and need only name records of the table.
// Also the check of an OBX file that does not open, and the reading of the
// tag definitions a damaged file still holds (for rebuilding it).
#include <algorithm>
#include <cstring>
#include <set>

#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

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

namespace {

// Whether a tag's texts compile against the table as stored expressions;
// `why` gets what a stored expression may not name ("" otherwise).
bool prepareTagTexts(WorkArea* a, const std::string& keyText, const std::string& forText, std::string& why) {
  OrderTag t;
  t.keyText = keyText;
  t.forText = forText;
  why.clear();
  return !keyText.empty() && prepareTag(a, t, &why);
}

// Why a tag's texts cannot be used: "" when they can.
std::string textsProblem(WorkArea* a, const std::string& keyText, const std::string& forText) {
  std::string why;
  if (prepareTagTexts(a, keyText, forText, why)) return "";
  return why.empty() ? "key or FOR expression does not compile" : why;
}

// An OBX file opened read-only for reading as it lies; closed (and its
// cached pages forgotten) when it goes out of scope.
class RawIndexFile {
 public:
  explicit RawIndexFile(const std::string& path)
      : h_(fileio::open(path, kIndexExtension, fileio::kReadOnly | fileio::kShareDenyNone | fileio::kNoInherit)) {}
  ~RawIndexFile() {
    if (h_ == fileio::kInvalidHandle) return;
    PageCache::global().discardFile(h_);
    (void)fileio::close(h_);
  }
  RawIndexFile(const RawIndexFile&) = delete;
  RawIndexFile& operator=(const RawIndexFile&) = delete;
  fileio::Handle handle() const { return h_; }
  explicit operator bool() const { return h_ != fileio::kInvalidHandle; }

 private:
  fileio::Handle h_;
};

std::string osReason() { return "cannot be opened (DOS error " + std::to_string(fileio::lastDosError()) + ")"; }

}  // namespace

std::vector<std::string> checkIndexFile(WorkArea* a, const std::string& path) {
  std::vector<std::string> out;
  const std::string name = baseNameOf(path);
  RawIndexFile raw(path);
  if (!raw) return {name + ": " + osReason()};
  obx::IndexFile file(raw.handle());
  std::set<std::string> refused;  // tags whose texts a stored expression may not hold
  auto verify = [&](const obx::CheckedTag& ct) -> std::string {
    if (std::string why = textsProblem(a, ct.keyText, ct.forText); !why.empty()) {
      refused.insert(ct.name);
      return why;
    }
    return "";
  };
  for (auto& issue : obx::checkIndex(file, verify).issues)
    out.push_back(refused.count(issue.tag) ? refusedTagText(issue.tag, name, issue.message) : name + ": " + issue.text());
  return out;
}

std::vector<TagDefinition> readTagDefinitions(WorkArea* a, const std::string& path, std::vector<std::string>& lost,
                                              std::vector<std::string>* refused) {
  std::vector<TagDefinition> out;
  RawIndexFile raw(path);
  if (!raw) {
    lost.push_back("directory: " + osReason());
    return out;
  }
  const std::int64_t size = fileio::size(raw.handle());
  std::uint8_t hdr[obx::kPage];
  if (size < static_cast<std::int64_t>(obx::kPage) ||
      fileio::readAt(raw.handle(), 0, hdr, obx::kPage) != static_cast<std::int64_t>(obx::kPage)) {
    lost.push_back("directory: cannot be read");
    return out;
  }
  // Every entry the header page can hold is looked at, whatever the tag
  // count says: a damaged count must not hide the tags behind it.
  const std::uint32_t count = obx::get16(hdr + obx::kHdrTagCount);
  const std::uint32_t room = (obx::kPage - obx::kDirectory) / obx::kDirEntrySize;
  const bool countBroken = count > obx::kMaxTags;
  const std::uint32_t entries = std::min<std::uint32_t>(countBroken ? obx::kMaxTags : count, room);
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint8_t* d = hdr + obx::kDirectory + i * obx::kDirEntrySize;
    const std::string entry = "directory entry " + std::to_string(i + 1);
    if (countBroken && d[0] == 0) break;  // the entries in use end here
    if (d[0] == 0 || d[10] != 0) {
      lost.push_back(entry + ": bad name");
      continue;
    }
    TagDefinition t;
    t.name = reinterpret_cast<const char*>(d);
    const std::uint32_t page = obx::get32(d + obx::kDirHeaderPage);
    std::uint8_t th[obx::kPage];
    if (names.count(t.name)) {
      // A second tag of the name is kept under a name of its own: the name
      // with a number in place of its last characters.
      t.renamedFrom = t.name;
      for (int n = 2; names.count(t.name); ++n) {
        const std::string suffix = std::to_string(n);
        t.name = t.renamedFrom.substr(0, std::min(t.renamedFrom.size(), obx::kDirNameSize - 1 - suffix.size())) + suffix;
      }
    }
    names.insert(t.name);
    if (page == 0 || page % obx::kPage != 0 || page + static_cast<std::int64_t>(obx::kPage) > size ||
        fileio::readAt(raw.handle(), page, th, obx::kPage) != static_cast<std::int64_t>(obx::kPage)) {
      lost.push_back("tag " + t.name + ": header page " + std::to_string(page) + " cannot be read");
      continue;
    }
    if ((th[0] & obx::kSignature) != obx::kSignature) {
      lost.push_back("tag " + t.name + ": header page without signature");
      continue;
    }
    if (!std::memchr(th + obx::kTagKeyText, 0, obx::kTagKeyTextSize) ||
        !std::memchr(th + obx::kTagForText, 0, obx::kTagForTextSize)) {
      lost.push_back("tag " + t.name + ": expression text not terminated");
      continue;
    }
    t.keyText = reinterpret_cast<const char*>(th + obx::kTagKeyText);
    t.forText = reinterpret_cast<const char*>(th + obx::kTagForText);
    t.unique = obx::get16(th + obx::kTagUnique) != 0;
    std::string why;
    if (!prepareTagTexts(a, t.keyText, t.forText, why)) {
      if (refused && !why.empty()) refused->push_back(refusedTagText(t.name, baseNameOf(path), why));
      else lost.push_back("tag " + t.name + ": " + (why.empty() ? "key or FOR expression does not compile" : why));
      continue;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace orb::orbobx

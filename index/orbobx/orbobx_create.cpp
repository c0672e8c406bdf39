// INDEX ON (orderCreate): choosing the target file, building the tag through
// the external sort and registering it; REINDEX (orderListRebuild), also at
// the end of pack and zap.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/table_access.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/core/memory.h"
#include "host/core/text.h"
#include "index/build.h"
#include "index/key_codec.h"
#include "index/leaf_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_state.h"

namespace orb::orbobx {

bool loadTags(WorkArea* a, OrderFile& f, std::uint16_t* sub);

namespace {

// The build's sort may hold half the host's largest free block, within these.
constexpr std::size_t kMinSortBudget = 64u << 10, kMaxSortBudget = 512u << 20;

ErrCode raiseCreate(WorkArea* a, std::uint16_t sub, std::uint16_t gen, const std::string& name, const char* text) {
  ErrorInfo e = indexError(sub, gen, name, text);
  raiseIndexError(a, e);
  return kFailure;
}

}  // namespace

// The build reads the table file: the records still in the block cache go
// out first.
ErrCode writeBackTable(WorkArea* a) {
  if (driver::writeBackTable(a)) return kSuccess;
  return raiseCreate(a, 1011, gen::kWrite, a->fileName, nullptr);
}

ErrCode buildTag(WorkArea* a, OrderFile& f, OrderTag& t, std::uint32_t firstPage, std::uint32_t* next) {
  const std::uint32_t L = t.L();
  obx::SortedBuild sb(*f.file, firstPage, L, t.tree->fill(), t.tree->unique(), obx::widthFor(a->recordCount));
  // Half the free memory, but no more than the keys take (L + 4 bytes a
  // record, a batch's worth over), so a build that fits sorts without runs.
  const std::size_t keysTake = (static_cast<std::size_t>(a->recordCount) + 4096) * (L + 4);
  const std::size_t budget =
      std::clamp(std::min(memory::largestFreeBlock() / 2, keysTake), kMinSortBudget, kMaxSortBudget);
  if (sb.start(a->recordCount, budget) != kSuccess) return kFailure;
  std::vector<std::uint8_t> key(L);
  ErrCode rc = kSuccess;
  auto take = [&](std::uint32_t rec) {
    if (!forHolds(a, t)) return true;
    if (!makeKey(a, t, key)) { rc = kFailure; return false; }
    if (!obx::keyFits(key.data(), L, t.tree->fill())) { rc = refuseKey(a, t.name); return false; }
    if (sb.add(key.data(), rec) != kSuccess) { rc = kFailure; return false; }
    return true;
  };
  // Without a FOR condition a key of field bytes comes from the stored record.
  const bool direct = t.forBlock.isNil() && t.fast.kind != FastKey::kNone && fieldsReadAsStored(a) &&
                      t.fast.recordEnd <= a->recordLength && driver::scanGivesStoredBytes(a);
  const driver::ScanResult scan = driver::scanRecords(a, !direct, [&](std::uint32_t r, const std::uint8_t* record) {
    if (!direct) return take(r);
    buildFastKey(t.fast, record, key.data(), L);
    if (!obx::keyFits(key.data(), L, t.tree->fill())) {
      rc = refuseKey(a, t.name);
      return false;
    }
    if (sb.add(key.data(), r) == kSuccess) return true;
    rc = kFailure;
    return false;
  });
  // A file shorter than its count would give a silently incomplete index.
  if (scan == driver::ScanResult::kShortFile) return raiseCreate(a, 1010, gen::kRead, a->fileName, nullptr);
  if (scan == driver::ScanResult::kWriteBackFailed) return raiseCreate(a, 1011, gen::kWrite, a->fileName, nullptr);
  if (scan == driver::ScanResult::kMoveFailed) return kFailure;
  if (rc != kSuccess) return rc;
  std::uint32_t root = 0;
  if (sb.finish(&root, next) != kSuccess) return kFailure;
  t.tree->mutableHeader().root = root;
  t.tree->invalidate();
  return kSuccess;
}

ErrCode orderCreate(WorkArea* a, OrderCreateInfo* info) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (ErrCode rc = writeBackTable(a)) return rc;
  auto& s = stateOf(a);
  OrderCondInfo& cond = info->condition;
  std::string keyText = normaliseExpression(info->keyText);
  std::string forText = normaliseExpression(cond.forText);
  bool tagMode = !info->tagName.empty();
  std::string bag = info->bagName;
  std::string tableBase = upper(splitPath(a->fileName).name);
  PathParts bp = splitPath(bag);
  bool structural = bag.empty() || (upper(bp.name).substr(0, 10) == tableBase.substr(0, 10) &&
                                    (bp.ext.empty() || upper(bp.ext) == kIndexExtension));
  std::string target = bag.empty() ? structuralName(a) : bag;
  if (splitPath(target).ext.empty()) target += kIndexExtension;
  std::string tagName = upper(tagMode ? info->tagName : splitPath(target).name);
  if (tagName.size() > 10) tagName.resize(10);

  // The key on the phantom record gives the key type and length.
  // The tag header holds the texts with their terminating zero.
  if (keyText.size() >= obx::kTagKeyTextSize)
    return raiseCreate(a, 1026, gen::kDataWidth, tagName, "Key expression too long");
  if (forText.size() >= obx::kTagForTextSize)
    return raiseCreate(a, 1026, gen::kDataWidth, tagName, "FOR expression too long");
  auto tag = std::make_unique<OrderTag>();
  tag->name = tagName;
  tag->keyText = keyText;
  tag->forText = forText;
  if (!info->keyBlock.isNil()) tag->keyBlock = info->keyBlock;
  else if (expr::compile(keyText, a, tag->keyBlock) != 0) return raiseCreate(a, 1026, gen::kDataWidth, tagName, nullptr);
  if (!forText.empty()) {
    if (!cond.forBlock.isNil()) tag->forBlock = cond.forBlock;
    else if (expr::compile(forText, a, tag->forBlock) != 0) return raiseCreate(a, 1026, gen::kDataWidth, tagName, nullptr);
  }
  // A key or condition that writes while it is evaluated cannot be kept
  // (and would be refused when the file is opened again).
  if (expr::changesData(tag->keyBlock) || expr::changesData(tag->forBlock))
    return raiseCreate(a, 1026, gen::kDataWidth, tagName, nullptr);
  if (superTable().goTo(a, 0) != 0) return kFailure;
  Value v;
  obx::KeyShape shape;
  if (expr::evaluate(tag->keyBlock, v) == 0) shape = obx::shapeOf(v);
  if (shape.length == 0) return raiseCreate(a, 1026, gen::kDataWidth, tagName, nullptr);
  if (shape.length > obx::kMaxCreatedKeyLength) return raiseCreate(a, 1026, gen::kDataWidth, tagName, kKeyDoesNotFit);
  if (!tag->forBlock.isNil()) {
    Value fv;
    if (expr::evaluate(tag->forBlock, fv) != 0 || !fv.isLogical()) return raiseCreate(a, 1026, gen::kDataWidth, tagName, nullptr);
  }
  // A block handed in may compute something other than the text says.
  if (info->keyBlock.isNil()) tag->fast = recogniseKey(a, upper(keyText), tag->keyBlock);

  // The target among the open files.
  OrderFile* f = nullptr;
  for (auto& g : s.files)
    if (g->name == baseNameOf(target)) f = g.get();
  if (f && !tagMode) {
    std::string path = f->fullPath;
    (void)closeIndexFile(a, f);  // replaced by a new file
    fileio::remove(path);
    f = nullptr;
  }
  if (f) f->stayOpen = true;
  if (!cond.additive) (void)a->methods->orderListClear(a);
  if (!f && tagMode && fileio::exists(target)) {
    // A file that is there but does not open (damaged, a directory, no
    // access) is never replaced: a new file would lose its other tags.
    f = openIndexFile(a, target == structuralName(a) ? "" : target, true);
    if (!f) return kFailure;
  }
  bool created = false;
  if (!f) {
    std::uint16_t mode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit |
                         (a->isShared ? fileio::kShareDenyNone : fileio::kShareCompat);
    std::string found;
    fileio::Handle h = driver::retryingOpen(a, target, kIndexExtension, mode, 1006, true, &found);
    if (h == fileio::kInvalidHandle) return kFailure;
    auto nf = newOrderFile(a, h, found);
    if (nf->file->initNew() != kSuccess) { fileio::close(h); return kFailure; }
    s.files.push_back(std::move(nf));
    f = s.files.back().get();
    created = true;
  }
  f->stayOpen = false;
  if (structural) f->structural = true;
  if (!lockIndex(a, *f, true)) return kFailure;

  std::vector<obx::DirEntry> dir;
  if (!f->file->directory(dir)) { unlockIndex(a, *f, false); return kFailure; }
  std::size_t at = dir.size();
  for (std::size_t i = 0; i < dir.size(); ++i)
    if (dir[i].name == tagName) at = i;
  std::uint32_t headerPage, treeStart;
  bool fresh = at < dir.size() && dir.size() == 1;
  if (fresh) {
    headerPage = obx::kPage;  // the only tag: the file starts over
    treeStart = 2 * obx::kPage;
    f->file->cache().discardFile(f->handle);
  } else if (at < dir.size()) {
    headerPage = dir[at].headerPage;  // reused; the old tree's pages stay unreachable
    treeStart = f->file->nextPage();
  } else {
    if (dir.size() >= obx::kMaxTags) {
      unlockIndex(a, *f, false);
      return raiseCreate(a, 691, 691, f->fullPath, "Tag limit exceeded for this index!");
    }
    headerPage = f->file->nextPage();
    treeStart = headerPage + obx::kPage;
    dir.push_back({tagName, headerPage});
  }
  if (created) treeStart = headerPage + obx::kPage;
  obx::TagHeader h;
  h.keyType = shape.keyType;
  h.keyLength = shape.length;
  h.unique = info->unique ? 1 : 0;
  tag->file = f;
  tag->headerPage = headerPage;
  tag->tree = std::make_unique<obx::TagTree>(*f->file, h);
  // The file's earlier changes go to disk first, so that a build that
  // cannot be written can be dropped from the cache without them.
  if (!created && !f->file->flush(false)) {
    unlockIndex(a, *f, false);
    return kFailure;
  }
  std::uint8_t savedHeader[obx::kHdrSize];
  std::memcpy(savedHeader, f->file->headerBytes(), obx::kHdrSize);
  const bool savedHeaderChanged = f->file->headerChanged();
  std::uint32_t next = 0;
  ErrCode rc = buildTag(a, *f, *tag, treeStart, &next);
  // The new tree is on disk before a tag header or the directory points at it.
  if (rc == kSuccess && !f->file->flush(false)) rc = kFailure;
  if (rc == kSuccess) {
    h.root = tag->tree->header().root;
    f->file->setNextPage(next);
    f->file->setFreeList(obx::kNoPage);
    rc = f->file->writeTag(headerPage, h, keyText, forText);
    if (rc == kSuccess) rc = f->file->writeDirectory(dir);
    if (rc == kSuccess && !f->file->flush(false)) rc = kFailure;
    if (rc == kSuccess && !f->shared && !f->file->writeHeader()) rc = kFailure;
  }
  if (rc != kSuccess && !created) {
    // Nothing of the failed build stays: its pages are dropped unwritten and
    // the header is as it was, so the file keeps its other tags sound.
    f->file->cache().discardFile(f->handle);
    std::memcpy(f->file->mutableHeaderBytes(), savedHeader, obx::kHdrSize);
    if (!savedHeaderChanged) f->file->clearHeaderChanged();
  }
  unlockIndex(a, *f, rc == kSuccess);
  if (rc != kSuccess) {
    if (created) {
      std::string path = f->fullPath;
      (void)closeIndexFile(a, f);  // removed below
      fileio::remove(path);
    }
    return rc;
  }
  tag->tree = std::make_unique<obx::TagTree>(*f->file, h);
  if (at < f->tags.size()) f->tags[at] = std::move(tag);
  else f->tags.push_back(std::move(tag));
  renumber(a);
  std::size_t slot = 1;
  for (auto& g : s.files) {
    if (g.get() == f) break;
    slot += g->tags.size();
  }
  a->currentOrder = static_cast<std::uint16_t>(slot + std::min(at, f->tags.size() - 1));
  return a->methods->goTop(a);
}

ErrCode orderListRebuild(WorkArea* a) {
  if (a->isShared) {
    driver::raiseError(a, driver::kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (ErrCode rc = writeBackTable(a)) return rc;
  for (auto& f : stateOf(a).files) {
    f->file->cache().discardFile(f->handle);
    std::uint32_t headerPage = obx::kPage;
    std::vector<obx::DirEntry> dir;
    for (auto& t : f->tags) {
      obx::TagHeader h = t->tree->header();
      t->tree = std::make_unique<obx::TagTree>(*f->file, h);
      t->headerPage = headerPage;
      std::uint32_t next = 0;
      f->file->setNextPage(headerPage + obx::kPage);
      if (buildTag(a, *f, *t, headerPage + obx::kPage, &next) != kSuccess) return kFailure;
      h.root = t->tree->header().root;
      f->file->setNextPage(next);
      if (f->file->writeTag(headerPage, h, t->keyText, t->forText) != kSuccess) return kFailure;
      t->tree = std::make_unique<obx::TagTree>(*f->file, h);
      dir.push_back({t->name, headerPage});
      headerPage = next;
      f->file->setNextPage(next + obx::kPage);
    }
    std::uint32_t end = f->tags.empty() ? 2 * obx::kPage : headerPage;
    f->file->setNextPage(end);
    f->file->setFreeList(obx::kNoPage);
    if (f->file->writeDirectory(dir) != kSuccess) return kFailure;
    if (!f->file->flush(false) || !f->file->writeHeader()) return kFailure;
    std::int64_t size = fileio::size(f->handle);
    if (size < static_cast<std::int64_t>(end)) {
      std::uint8_t zero = 0;
      if (!fileio::writeAt(f->handle, end - 1, &zero, 1)) return kFailure;
    }
  }
  return a->methods->goTop(a);
}

}  // namespace orb::orbobx

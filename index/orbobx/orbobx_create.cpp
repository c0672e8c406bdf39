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
  const std::size_t budget = std::clamp(memory::largestFreeBlock() / 2, kMinSortBudget, kMaxSortBudget);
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

ErrCode rebuildFile(WorkArea* a, OrderFile& f);

namespace {

// The tag at `at` of f (the last one when past the end) becomes the
// controlling order, at the top.
ErrCode focusTag(WorkArea* a, OrderFile* f, std::size_t at) {
  renumber(a);
  std::size_t slot = 1;
  for (auto& g : stateOf(a).files) {
    if (g.get() == f) break;
    slot += g->tags.size();
  }
  a->currentOrder = static_cast<std::uint16_t>(slot + std::min(at, f->tags.size() - 1));
  return a->methods->goTop(a);
}

}  // namespace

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
  std::string finalPath;  // a new file is built under the rebuild name, then takes this one
  if (!f) {
    std::uint16_t mode = fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit |
                         (a->isShared ? fileio::kShareDenyNone : fileio::kShareCompat);
    const PathParts tp = splitPath(target);
    std::string found;
    fileio::Handle h =
        driver::retryingOpen(a, tp.drive + tp.dir + tp.name + kRebuildExtension, "", mode, 1006, true, &found);
    if (h == fileio::kInvalidHandle) return kFailure;
    const PathParts fp = splitPath(found);
    finalPath = fp.drive + fp.dir + fp.name + tp.ext;
    auto nf = newOrderFile(a, h, found);
    nf->name = baseNameOf(finalPath);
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
  obx::TagHeader h;
  h.keyType = shape.keyType;
  h.keyLength = shape.length;
  h.unique = info->unique ? 1 : 0;
  tag->file = f;
  if (fresh && !f->shared && f->tags.size() == 1) {
    // The file's only tag: the whole file is built anew beside it, so a
    // build that stops part-way leaves the old file and its tag as they were.
    unlockIndex(a, *f, false);
    tag->tree = std::make_unique<obx::TagTree>(*f->file, h);
    std::unique_ptr<OrderTag> previous = std::move(f->tags[0]);
    f->tags[0] = std::move(tag);
    if (rebuildFile(a, *f) != kSuccess) {
      f->tags[0] = std::move(previous);
      return kFailure;
    }
    return focusTag(a, f, 0);
  }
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
  const std::uint64_t launched = errorsLaunched();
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
  // A page or header that could not be written: the system's error.
  if (rc != kSuccess && errorsLaunched() == launched) reportWriteError(*f, fileio::lastDosError());
  if (rc != kSuccess && !created) {
    // Nothing of the failed build stays: its pages are dropped unwritten and
    // the header is as it was, so the file keeps its other tags sound.
    f->file->cache().discardFile(f->handle);
    std::memcpy(f->file->mutableHeaderBytes(), savedHeader, obx::kHdrSize);
    if (!savedHeaderChanged) f->file->clearHeaderChanged();
  }
  unlockIndex(a, *f, rc == kSuccess);
  if (rc == kSuccess && created) {
    // Complete: only now does the file appear under its name, so a build
    // that stops part-way leaves no index file that would not open. (No
    // commit first: no older file is lost if the system goes down.)
    if (!fileio::replace(f->fullPath, finalPath)) {
      reportWriteError(*f, fileio::lastDosError());
      rc = kFailure;
    } else {
      f->fullPath = finalPath;
    }
  }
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
  return focusTag(a, f, at);
}

namespace {

// Writes every tag of f afresh into its (new, empty) file: each tag header
// page followed by its tree, the directory and the header last.
ErrCode writeTags(WorkArea* a, OrderFile& f) {
  std::uint32_t headerPage = obx::kPage;
  std::vector<obx::DirEntry> dir;
  for (auto& t : f.tags) {
    obx::TagHeader h = t->tree->header();
    t->tree = std::make_unique<obx::TagTree>(*f.file, h);
    t->headerPage = headerPage;
    std::uint32_t next = 0;
    f.file->setNextPage(headerPage + obx::kPage);
    if (buildTag(a, f, *t, headerPage + obx::kPage, &next) != kSuccess) return kFailure;
    h.root = t->tree->header().root;
    f.file->setNextPage(next);
    if (f.file->writeTag(headerPage, h, t->keyText, t->forText) != kSuccess) return kFailure;
    t->tree = std::make_unique<obx::TagTree>(*f.file, h);
    dir.push_back({t->name, headerPage});
    headerPage = next;
    f.file->setNextPage(next + obx::kPage);
  }
  const std::uint32_t end = f.tags.empty() ? 2 * obx::kPage : headerPage;
  f.file->setNextPage(end);
  f.file->setFreeList(obx::kNoPage);
  if (f.file->writeDirectory(dir) != kSuccess) return kFailure;
  if (!f.file->flush(false) || !f.file->writeHeader()) return kFailure;
  const std::int64_t size = fileio::size(f.handle);
  if (size < static_cast<std::int64_t>(end)) {
    std::uint8_t zero = 0;
    if (fileio::writeAt(f.handle, end - 1, &zero, 1) != 1) return kFailure;
  }
  return fileio::commit(f.handle) ? kSuccess : kFailure;
}

}  // namespace

// Rebuilds every tag of f into a new file beside it and, once that file is
// complete and on disk, puts it in the old file's place. A rebuild that
// stops part-way (a full disk, a write error, a key that does not fit)
// leaves the old file as it was, still open with its trees.
ErrCode rebuildFile(WorkArea* a, OrderFile& f) {
  const PathParts p = splitPath(f.fullPath);
  const std::string temp = p.drive + p.dir + p.name + kRebuildExtension;
  std::string found;
  const fileio::Handle h = fileio::create(temp, "", fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit |
                                                        fileio::kShareDenyReadWrite, &found);
  if (h == fileio::kInvalidHandle) {
    reportWriteError(f, fileio::lastDosError());
    return kFailure;
  }
  std::unique_ptr<obx::IndexFile> old = std::move(f.file);
  const fileio::Handle oldHandle = f.handle;
  std::vector<std::unique_ptr<obx::TagTree>> oldTrees;
  std::vector<std::uint32_t> oldPages;
  for (auto& t : f.tags) {
    oldTrees.push_back(std::move(t->tree));
    oldPages.push_back(t->headerPage);
    t->tree = std::make_unique<obx::TagTree>(*old, oldTrees.back()->header());
  }
  f.file = std::make_unique<obx::IndexFile>(h);
  f.handle = h;
  const std::uint64_t launched = errorsLaunched();
  ErrCode rc = f.file->initNew();
  if (rc == kSuccess) rc = writeTags(a, f);
  if (rc == kSuccess && !fileio::replace(found, f.fullPath)) rc = kFailure;
  if (rc != kSuccess) {
    // The system's error of the failed step, unless the step raised its own.
    if (errorsLaunched() == launched) reportWriteError(f, fileio::lastDosError());
    f.file->cache().discardFile(h);
    (void)fileio::close(h);
    (void)fileio::remove(found);
    f.file = std::move(old);
    f.handle = oldHandle;
    for (std::size_t i = 0; i < f.tags.size(); ++i) {
      f.tags[i]->tree = std::move(oldTrees[i]);
      f.tags[i]->headerPage = oldPages[i];
    }
    return kFailure;
  }
  // The old file's cached pages describe trees that are gone.
  old->cache().discardFile(oldHandle);
  (void)fileio::close(oldHandle);
  f.reservedEnd = 0;
  return kSuccess;
}

ErrCode orderListRebuild(WorkArea* a) {
  if (a->isShared) {
    driver::raiseError(a, driver::kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (ErrCode rc = writeBackTable(a)) return rc;
  for (auto& f : stateOf(a).files)
    if (rebuildFile(a, *f) != kSuccess) return kFailure;
  return a->methods->goTop(a);
}

}  // namespace orb::orbobx

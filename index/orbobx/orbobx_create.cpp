// INDEX ON (orderCreate): choosing the target file, building the tag through
// the external sort and registering it; REINDEX (orderListRebuild), also at
// the end of pack and zap.
#include <algorithm>
#include <cstring>

#include "driver/errors.h"
#include "driver/file_open.h"
#include "driver/locking.h"
#include "driver/table_access.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "host/core/memory.h"
#include "host/core/text.h"
#include "index/build.h"
#include "index/key_codec.h"
#include "index/leaf_codec.h"
#include "index/orbobx/orbobx.h"
#include "index/orbobx/orbobx_pending.h"
#include "index/orbobx/orbobx_state.h"
#include "host/core/progress.h"

namespace orb::orbobx {

namespace {

// The build's sort may hold half the host's largest free block, within these.
// A few megabytes are enough: a larger table spills short runs of sorted keys
// and merges them (in one pass up to some millions of keys), which costs no
// more than sorting everything in memory, so more memory buys the build
// nothing.
constexpr std::size_t kMinSortBudget = 64u << 10, kMaxSortBudget = 4u << 20;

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

namespace {

// The last error a build stopped by its EVAL block leaves.
constexpr std::uint16_t kLastBuildStopped = static_cast<std::uint16_t>(-999);
// The table's header lock region (appends and header rewrites take it too).
constexpr std::uint32_t kTableHeaderRegion = 1000000000u;

// The EVAL block and the progress record of one build.
class BuildCallbacks {
 public:
  BuildCallbacks(WorkArea* a, OrderFile& f, OrderTag& t, const BuildPlan& plan)
      : a_(a), block_(plan.evalBlock), every_(plan.every ? plan.every : 1), countdown_(every_) {
    BuildProgress& p = buildProgress();
    p.keys = 0;
    p.step = every_;
    p.indexName = f.name;
    p.tagName = t.name;
    if (!block_.isNil()) {
      // Once before the walk, on the phantom record; a block that cannot be
      // evaluated is dropped.
      (void)superTable().goTo(a, 0);
      Value v;
      if (expr::evaluate(block_, v) != 0) block_ = Value();
    }
  }
  ~BuildCallbacks() {
    BuildProgress& p = buildProgress();
    p.keys = 0;
    p.step = 0;
    p.indexName.clear();
    p.tagName.clear();
  }
  BuildCallbacks(const BuildCallbacks&) = delete;
  BuildCallbacks& operator=(const BuildCallbacks&) = delete;

  void keyed() { ++buildProgress().keys; }
  // After each record walked: false when the EVAL block stopped the build.
  bool walked() {
    if (block_.isNil() || --countdown_ > 0) return true;
    countdown_ = every_;
    Value v;
    if (expr::evaluate(block_, v) == 0 && v.isLogical() && !v.asLogical()) {
      stopped_ = true;
      return false;
    }
    return true;
  }
  // Once after the walk, on the phantom record.
  void finish() {
    (void)superTable().goTo(a_, 0);
    a_->isBof = 0;
    if (!block_.isNil()) {
      Value v;
      (void)expr::evaluate(block_, v);
    }
    if (stopped_) driver::setLastError(kLastBuildStopped);
  }

 private:
  WorkArea* a_;
  Value block_;
  std::uint32_t every_;
  std::uint32_t countdown_;
  bool stopped_ = false;
};

// The walk of a restricted build: a record scope in record-number order, the
// area's own order (obey order), or another tag's keys (sub-index). Calls
// take(record) for each record reached; take returns false to stop.
template <typename Take>
ErrCode walkRecords(WorkArea* a, const BuildPlan& plan, Take take) {
  std::uint32_t remaining = plan.limit;
  auto counted = [&]() { return remaining == 0 || --remaining > 0; };
  if (plan.obeyOrder) {
    if (plan.recordScope) {
      if (ErrCode rc = a->methods->goTo(a, plan.start)) return rc;
    } else if (ErrCode rc = a->methods->goTop(a)) {
      return rc;
    }
    while (a->isPositioned && !a->isEof) {
      if (!take(a->recordNumber) || !counted()) break;
      if (ErrCode rc = a->methods->skip(a, 1)) return rc;
    }
    return kSuccess;
  }
  if (OrderTag* w = plan.walk) {
    obx::TagTree& tree = *w->tree;
    tree.setTableRecords(a->recordCount);
    tree.clearFailed();
    std::uint32_t r;
    bool onNext = false;  // the tree is already on the key after the start record
    if (plan.recordScope) {
      r = plan.start;
      if (superTable().goTo(a, r) != kSuccess) return kFailure;
      onNext = positionOnRecord(a, *w) != r;
      if (!a->isPositioned) r = 0;
    } else {
      r = w->scoped() ? firstInScope(*w) : tree.first();
    }
    // Without a record scope or EVAL block the order in which the records
    // are read does not matter: they are gathered from the tag first and
    // read in record order, which keeps the table's reads close together.
    const bool gather = !plan.recordScope && plan.evalBlock.isNil();
    std::vector<std::uint32_t> gathered;
    for (std::uint64_t left = keyWalkLimit(*w); r != 0; --left) {
      if (left == 0) {
        fatalInternalError(obx::kFatalPageRead);  // going round a damaged tree
        return kFailure;
      }
      if (gather) {
        gathered.push_back(r);
      } else {
        if (superTable().goTo(a, r) != kSuccess) return kFailure;
        if (!take(r) || !counted()) break;
      }
      r = onNext ? (tree.valid() ? tree.currentRecord() : 0) : tree.skip(1);
      onNext = false;
      if (r && w->scoped()) r = scopeCheck(*w, r);
    }
    std::sort(gathered.begin(), gathered.end());
    for (std::uint32_t rec : gathered) {
      if (superTable().goTo(a, rec) != kSuccess) return kFailure;
      if (!take(rec)) break;
    }
    if (tree.failed()) {
      tree.clearFailed();
      fatalInternalError(obx::kFatalPageRead);
      return kFailure;
    }
    tree.invalidate();
    return kSuccess;
  }
  for (std::uint32_t r = plan.start ? plan.start : 1; r >= 1 && r <= a->recordCount; ++r) {
    if (superTable().goTo(a, r) != kSuccess) return kFailure;
    if (!take(r) || !counted()) break;
  }
  return kSuccess;
}

}  // namespace

ErrCode buildTag(WorkArea* a, OrderFile& f, OrderTag& t, std::uint32_t firstPage, std::uint32_t* next,
                 const BuildPlan& plan) {
  const std::uint32_t L = t.L();
  obx::SortedBuild sb(*f.file, firstPage, L, t.tree->fill(), t.tree->unique(), obx::widthFor(a->recordCount));
  // Half the free memory, but no more than the keys take (L + 4 bytes a
  // record and as much again for the sort's copy, a batch's worth over), so a
  // build that fits sorts without runs.
  const std::size_t keysTake = (static_cast<std::size_t>(a->recordCount) + 4096) * 2 * (L + 4);
  const std::size_t budget =
      std::clamp(std::min(memory::largestFreeBlock() / 2, keysTake), kMinSortBudget, kMaxSortBudget);
  // A walk over a scope or a record range usually sees a small part of the
  // table: the sort starts small and grows, rather than reserving room for
  // every record.
  constexpr std::uint64_t kWalkReserve = 1u << 14;
  const std::uint64_t expected = plan.empty                             ? plan.keep.size()
                                 : plan.walk || plan.recordScope ? std::min<std::uint64_t>(a->recordCount, kWalkReserve)
                                                                        : a->recordCount;
  if (sb.start(expected, budget) != kSuccess) return kFailure;
  BuildCallbacks calls(a, f, t, plan);
  std::vector<std::uint8_t> key(L);
  ErrCode rc = kSuccess;
  for (const auto& [k, r] : plan.keep) {
    if (k.size() != L || sb.add(k.data(), r) != kSuccess) { rc = kFailure; break; }
    calls.keyed();
  }
  // One record reached by the walk; false ends the walk.
  auto take = [&](std::uint32_t rec) {
    if (!plan.whileBlock.isNil()) {
      Value v;
      if (expr::evaluate(plan.whileBlock, v) != 0 || !v.asLogical()) return false;
    }
    bool passes = forHolds(a, t);
    if (passes && !plan.buildFor.isNil()) {
      Value v;
      passes = expr::evaluate(plan.buildFor, v) == 0 && v.asLogical();
    }
    if (passes) {
      if (!makeKey(a, t, key)) { rc = kFailure; return false; }
      if (!obx::keyFits(key.data(), L, t.tree->fill())) { rc = refuseKey(a, t.name); return false; }
      if (sb.add(key.data(), rec) != kSuccess) { rc = kFailure; return false; }
      calls.keyed();
    }
    return calls.walked();
  };
  const bool walk = plan.recordScope || plan.obeyOrder || plan.walk;
  if (rc != kSuccess || plan.empty) {
    // A custom tag reads no record.
  } else if (walk) {
    if (a->recordCount > 0)
      if (ErrCode w = walkRecords(a, plan, take); w != kSuccess && rc == kSuccess) rc = w;
  } else {
    // Without a FOR condition or EVAL block a key of field bytes comes from
    // the stored record.
    const bool direct = t.forBlock.isNil() && plan.buildFor.isNil() && plan.evalBlock.isNil() &&
                        t.fast.kind != FastKey::kNone && fieldsReadAsStored(a) &&
                        t.fast.recordEnd <= a->recordLength && driver::scanGivesStoredBytes(a);
    const driver::ScanResult scan = driver::scanRecords(a, !direct, [&](std::uint32_t r, const std::uint8_t* record) {
      if ((r & 1023) == 0 || r == a->recordCount) progress::report("keys", r, a->recordCount);
      if (!direct) return take(r);
      buildFastKey(t.fast, record, key.data(), L);
      if (!obx::keyFits(key.data(), L, t.tree->fill())) {
        rc = refuseKey(a, t.name);
        return false;
      }
      if (sb.add(key.data(), r) != kSuccess) {
        rc = kFailure;
        return false;
      }
      calls.keyed();
      return true;
    });
    // A file shorter than its count would give a silently incomplete index.
    if (scan == driver::ScanResult::kShortFile) return raiseCreate(a, 1010, gen::kRead, a->fileName, nullptr);
    if (scan == driver::ScanResult::kWriteBackFailed) return raiseCreate(a, 1011, gen::kWrite, a->fileName, nullptr);
    if (scan == driver::ScanResult::kMoveFailed) return kFailure;
  }
  calls.finish();
  if (rc != kSuccess) return rc;
  std::uint32_t root = 0;
  if (sb.finish(&root, next) != kSuccess) return kFailure;
  t.tree->mutableHeader().root = root;
  t.tree->invalidate();
  return kSuccess;
}

ErrCode rebuildFile(WorkArea* a, OrderFile& f, const std::vector<BuildPlan>& plans);

namespace {

// A build whose walk reads another file's order: that file is locked for
// reading while the target file is written.
ErrCode buildWalking(WorkArea* a, OrderFile& f, OrderTag& t, std::uint32_t firstPage, std::uint32_t* next,
                     const BuildPlan& plan) {
  OrderFile* walked = plan.walk ? plan.walk->file : nullptr;
  if (!walked || walked == &f) return buildTag(a, f, t, firstPage, next, plan);
  if (!lockIndex(a, *walked, false)) return kFailure;
  const ErrCode rc = buildTag(a, f, t, firstPage, next, plan);
  unlockIndex(a, *walked, false);
  return rc;
}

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

// The key-type functions whose call as a key makes a free-format custom tag.
bool keyTypeFunctionKey(const std::string& normalisedKey) {
  for (const char* prefix : {"OBCHAR(", "OBNUM(", "OBDATE(", "OBLOG("})
    if (normalisedKey.rfind(prefix, 0) == 0) return true;
  return false;
}

// Clears the pending conditions when the creation ends, whatever its outcome.
struct ConsumePending {
  ~ConsumePending() { clearPendingConditions(); }
};

// The build plan of the pending conditions (without the sub-index walk).
BuildPlan planOf(const PendingConditions& p, std::uint32_t current) {
  BuildPlan plan;
  plan.whileBlock = p.whileBlock;
  plan.evalBlock = p.evalBlock;
  plan.every = p.every ? p.every : 1;
  plan.recordScope = p.recordScope();
  plan.start = p.record ? p.record : p.startRecord ? p.startRecord : p.rest ? current : 1;
  plan.limit = p.nextCount ? p.nextCount : p.record ? 1 : 0;
  plan.obeyOrder = p.obeyOrder;
  return plan;
}

}  // namespace

ErrCode orderCreate(WorkArea* a, OrderCreateInfo* info) {
  ConsumePending consume;
  PendingConditions pending = pendingConditions();
  driver::setLastError(0);
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (!a->filter.block.isNil() && pending.whileBlock.isNil())
    if (ErrCode rc = a->methods->goTop(a)) return rc;
  const std::uint32_t current = a->recordNumber;
  if (ErrCode rc = writeBackTable(a)) return rc;
  auto& s = stateOf(a);
  OrderCondInfo& cond = info->condition;
  // A FOR given with the request wins over a pending one.
  if (!cond.forText.empty() || !cond.forBlock.isNil()) {
    pending.forText = cond.forText;
    pending.forBlock = cond.forBlock;
  }
  cond.additive = cond.additive || pending.additive;
  std::string keyText = normaliseExpression(info->keyText);
  std::string forText = normaliseExpression(pending.forText);
  bool tagMode = !info->tagName.empty() || pending.tagMode;
  std::string bag = pending.tagMode && !pending.fileName.empty() ? pending.fileName : info->bagName;
  if (keyTypeFunctionKey(keyText)) pending.custom = kCustomFreeFormat;
  // Sub-index: WHILE, NEXT, REST or use-current-order walk the controlling
  // order (within its scopes) when there is one.
  OrderTag* walk = nullptr;
  if (pending.useCurrent || !pending.whileBlock.isNil() || pending.nextCount || pending.rest) walk = controlling(a);
  pending.useCurrent = walk != nullptr;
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
    if (!pending.forBlock.isNil()) tag->forBlock = pending.forBlock;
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
    // The file is replaced: an order of it cannot be walked any more.
    if (walk && walk->file == f) walk = nullptr;
    std::string path = f->fullPath;
    (void)closeIndexFile(a, f);  // replaced by a new file
    fileio::remove(path);
    f = nullptr;
  }
  if (f && !cond.additive) f->stayOpen = true;
  if (walk && !cond.additive) walk->file->stayOpen = true;
  if (!cond.additive) {
    (void)a->methods->orderListClear(a);
    if (walk) {
      renumber(a);
      for (std::size_t i = 1; i < s.slots.size(); ++i)
        if (s.slots[i] == walk) a->currentOrder = static_cast<std::uint16_t>(i);
    }
  }
  // Leaves the stay-open marks cleared, and closes a file that was kept only
  // for the sub-index walk.
  auto releaseWalk = [&](OrderFile* target) {
    if (!walk) return;
    OrderFile* wf = walk->file;
    const bool keptOnlyForWalk = wf->stayOpen && wf != target && !wf->structural;
    wf->stayOpen = false;
    if (keptOnlyForWalk) (void)closeIndexFile(a, wf);  // only read: nothing of it to lose
    walk = nullptr;
  };
  // Two processes that make a new file for a shared table at once would
  // write the same rebuild file: the table's header lock serialises them
  // until the file has its name, and the second adds its tag to that file.
  struct CreationLock {
    fileio::Handle h = fileio::kInvalidHandle;
    ~CreationLock() {
      if (h != fileio::kInvalidHandle) driver::unlockRegion(h, kTableHeaderRegion, 1);
    }
  } creationLock;
  if (!f && a->isShared && !fileio::exists(target) && driver::blockingLock(a->tableHandle, kTableHeaderRegion, 1))
    creationLock.h = a->tableHandle;
  if (!f && tagMode && fileio::exists(target)) {
    // A file that is there but does not open (damaged, a directory, no
    // access) is never replaced: a new file would lose its other tags.
    f = openIndexFile(a, target == structuralName(a) ? "" : target, true);
    if (!f) {
      releaseWalk(nullptr);
      return kFailure;
    }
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
    if (h == fileio::kInvalidHandle) {
      releaseWalk(nullptr);
      return kFailure;
    }
    const PathParts fp = splitPath(found);
    finalPath = fp.drive + fp.dir + fp.name + tp.ext;
    auto nf = newOrderFile(a, h, found);
    nf->name = baseNameOf(finalPath);
    // The header goes to disk at once: a shared file's lock reads its
    // counters from the file, not from the cache.
    if (nf->file->initNew() != kSuccess || !nf->file->flush(false)) {
      nf->file->cache().discardFile(h);
      fileio::close(h);
      fileio::remove(found);
      return kFailure;
    }
    s.files.push_back(std::move(nf));
    f = s.files.back().get();
    created = true;
  }
  f->stayOpen = false;
  if (structural) f->structural = true;
  if (!lockIndex(a, *f, true)) {
    releaseWalk(f);
    return kFailure;
  }

  std::vector<obx::DirEntry> dir;
  if (!f->file->directory(dir)) {
    unlockIndex(a, *f, false);
    releaseWalk(f);
    return kFailure;
  }
  std::size_t at = dir.size();
  for (std::size_t i = 0; i < dir.size(); ++i)
    if (dir[i].name == tagName) at = i;
  std::uint32_t headerPage, treeStart;
  bool fresh = at < dir.size() && dir.size() == 1;
  obx::TagHeader h;
  h.keyType = shape.keyType;
  h.keyLength = shape.length;
  h.unique = info->unique ? 1 : 0;
  // Tag flags: a restricted build, a custom tag, a free-format custom tag.
  // A build that obeys the area's order sees only what its filter lets
  // through, so it is restricted too (maintenance must then tolerate
  // records without keys).
  // So is a build by a FOR block that came without its text: the tag
  // cannot keep that condition.
  const bool blockOnlyFor = forText.empty() && !pending.forBlock.isNil();
  if (pending.custom || pending.useCurrent || pending.recordScope() || pending.obeyOrder || blockOnlyFor)
    h.flags = obx::kTagRestricted;
  if (pending.custom == kCustomFreeFormat) h.flags |= obx::kTagFreeFormat | obx::kTagCustom;
  else if (pending.custom && forText.empty()) h.flags |= obx::kTagCustomNoFor;
  tag->creationFlags = h.flags;
  tag->file = f;
  BuildPlan plan = planOf(pending, current);
  if (blockOnlyFor) plan.buildFor = pending.forBlock;
  plan.walk = walk;
  plan.empty = pending.custom != 0;
  if (fresh && !f->shared && f->tags.size() == 1) {
    // The file's only tag: the whole file is built anew beside it, so a
    // build that stops part-way leaves the old file and its tag as they were.
    unlockIndex(a, *f, false);
    tag->tree = std::make_unique<obx::TagTree>(*f->file, h);
    std::unique_ptr<OrderTag> previous = std::move(f->tags[0]);
    f->tags[0] = std::move(tag);
    const ErrCode rc = rebuildFile(a, *f, {plan});
    releaseWalk(f);  // while the walked order (perhaps the previous tag) is there
    if (rc != kSuccess) {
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
      releaseWalk(f);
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
    releaseWalk(f);
    return kFailure;
  }
  std::uint8_t savedHeader[obx::kHdrSize];
  std::memcpy(savedHeader, f->file->headerBytes(), obx::kHdrSize);
  const bool savedHeaderChanged = f->file->headerChanged();
  std::uint32_t next = 0;
  const std::uint64_t launched = errorsLaunched();
  ErrCode rc = buildWalking(a, *f, *tag, treeStart, &next, plan);
  if (rc == kSuccess && driver::lastError() == kLastBuildStopped) tag->creationFlags = h.flags |= obx::kTagRestricted;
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
  releaseWalk(f);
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
// page followed by its tree, the directory and the header last. plans[i]
// is what the build of tag i walks (none given: every record).
ErrCode writeTags(WorkArea* a, OrderFile& f, const std::vector<BuildPlan>& plans) {
  const BuildPlan everyRecord;
  std::size_t index = 0;
  std::uint32_t headerPage = obx::kPage;
  std::vector<obx::DirEntry> dir;
  for (auto& t : f.tags) {
    obx::TagHeader h = t->tree->header();
    t->tree = std::make_unique<obx::TagTree>(*f.file, h);
    t->headerPage = headerPage;
    std::uint32_t next = 0;
    f.file->setNextPage(headerPage + obx::kPage);
    const BuildPlan& plan = index < plans.size() ? plans[index] : everyRecord;
    ++index;
    if (buildWalking(a, f, *t, headerPage + obx::kPage, &next, plan) != kSuccess) return kFailure;
    // A build the EVAL block stopped holds a subset, as after a record scope.
    if (driver::lastError() == kLastBuildStopped) t->creationFlags = h.flags |= obx::kTagRestricted;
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

// A rebuilt index file not yet in its old one's place: the new file is
// open and f uses it, the old file and its trees are kept to go back to.
struct StagedFile {
  OrderFile* f = nullptr;
  std::string temp;  // the new file's full name
  fileio::Handle handle = fileio::kInvalidHandle;
  std::unique_ptr<obx::IndexFile> old;
  fileio::Handle oldHandle = fileio::kInvalidHandle;
  std::vector<std::unique_ptr<obx::TagTree>> oldTrees;
  std::vector<std::uint32_t> oldPages;
};

namespace {

// Goes back to the old file of a staged rebuild and removes the new one.
void dropStaged(StagedFile& s) {
  OrderFile& f = *s.f;
  f.file->cache().discardFile(s.handle);
  (void)fileio::close(s.handle);
  (void)fileio::remove(s.temp);
  f.file = std::move(s.old);
  f.handle = s.oldHandle;
  for (std::size_t i = 0; i < f.tags.size(); ++i) {
    f.tags[i]->tree = std::move(s.oldTrees[i]);
    f.tags[i]->headerPage = s.oldPages[i];
  }
}

// Lets the old file of a staged rebuild go: the new one is in its place.
void adoptStaged(StagedFile& s) {
  // The old file's cached pages describe trees that are gone.
  s.old->cache().discardFile(s.oldHandle);
  (void)fileio::close(s.oldHandle);
  s.f->reservedEnd = 0;
}

// Rebuilds every tag of f into a new file beside it, complete and on disk;
// f then uses the new file. A rebuild that stops part-way (a full disk, a
// write error, a key that does not fit) leaves f on the old file as it was,
// still open with its trees, and the error raised.
ErrCode stageRebuild(WorkArea* a, OrderFile& f, const std::vector<BuildPlan>& plans, StagedFile& s) {
  const PathParts p = splitPath(f.fullPath);
  const std::string temp = p.drive + p.dir + p.name + kRebuildExtension;
  // Beside the file the index's name leads to, with its mode and owner.
  const fileio::Handle h = fileio::createReplacement(
      temp, f.fullPath, fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareDenyReadWrite, &s.temp);
  if (h == fileio::kInvalidHandle) {
    reportWriteError(f, fileio::lastDosError());
    return kFailure;
  }
  s.f = &f;
  s.handle = h;
  s.old = std::move(f.file);
  s.oldHandle = f.handle;
  for (auto& t : f.tags) {
    s.oldTrees.push_back(std::move(t->tree));
    s.oldPages.push_back(t->headerPage);
    t->tree = std::make_unique<obx::TagTree>(*s.old, s.oldTrees.back()->header());
  }
  f.file = std::make_unique<obx::IndexFile>(h);
  f.handle = h;
  const std::uint64_t launched = errorsLaunched();
  ErrCode rc = f.file->initNew();
  if (rc == kSuccess) rc = writeTags(a, f, plans);
  if (rc == kSuccess) return kSuccess;
  // The system's error of the failed step, unless the step raised its own.
  if (errorsLaunched() == launched) reportWriteError(f, fileio::lastDosError());
  dropStaged(s);
  return kFailure;
}

}  // namespace

// Rebuilds every tag of f into a new file beside it and, once that file is
// complete and on disk, puts it in the old file's place; a failure leaves
// the old file as it was.
ErrCode rebuildFile(WorkArea* a, OrderFile& f, const std::vector<BuildPlan>& plans) {
  StagedFile s;
  if (stageRebuild(a, f, plans, s) != kSuccess) return kFailure;
  if (!fileio::replace(s.temp, f.fullPath)) {
    reportWriteError(f, fileio::lastDosError());
    dropStaged(s);
    return kFailure;
  }
  adoptStaged(s);
  return kSuccess;
}

namespace {

// Marks the builds of a rebuild of every tag (the progress display).
struct Reindexing {
  Reindexing() { buildProgress().reindexing = true; }
  ~Reindexing() { buildProgress().reindexing = false; }
};

// The (key, record) pairs of a tag in key order.
bool collectKeys(WorkArea* a, OrderTag& t, std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>& out) {
  obx::TagTree& tree = *t.tree;
  tree.setTableRecords(a->recordCount);
  tree.clearFailed();
  const std::uint64_t limit = keyWalkLimit(t);
  for (std::uint32_t r = tree.first(); r != 0 && out.size() < limit; r = tree.skip(1))
    out.emplace_back(std::vector<std::uint8_t>(tree.currentKey(), tree.currentKey() + t.L()), r);
  if (out.size() >= limit) return false;
  tree.invalidate();
  const bool ok = !tree.failed();
  tree.clearFailed();
  return ok;
}

// The build plans of every tag of f; false when the keys of a free-format
// tag to keep cannot be read.
bool plansOf(WorkArea* a, OrderFile& f, const PendingConditions& pending, std::uint32_t current,
             bool keepFreeFormat, std::vector<BuildPlan>& plans) {
  plans.assign(f.tags.size(), BuildPlan());
  for (std::size_t i = 0; i < f.tags.size(); ++i) {
    OrderTag& t = *f.tags[i];
    // The one-time restrictions of the first build are not stored: the
    // tag is filled by its FOR condition and the pending conditions.
    plans[i] = planOf(pending, current);
    if (!t.freeFormat()) continue;
    plans[i] = BuildPlan();
    plans[i].empty = true;
    if (keepFreeFormat && !collectKeys(a, t, plans[i].keep)) {
      fatalInternalError(obx::kFatalPageRead);
      return false;
    }
  }
  return true;
}

// Rebuilds every tag of every open file; keepFreeFormat: free-format custom
// tags keep the keys the application gave them (else they start empty).
ErrCode rebuildAll(WorkArea* a, bool keepFreeFormat) {
  ConsumePending consume;
  const PendingConditions pending = pendingConditions();
  driver::setLastError(0);
  if (a->isShared) {
    driver::raiseError(a, driver::kErrShared, gen::kShared);
    return kFailure;
  }
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  const std::uint32_t current = a->recordNumber;
  Reindexing reindexing;
  if (ErrCode rc = writeBackTable(a)) return rc;
  for (auto& f : stateOf(a).files) {
    std::vector<BuildPlan> plans;
    if (!plansOf(a, *f, pending, current, keepFreeFormat, plans)) return kFailure;
    if (rebuildFile(a, *f, plans) != kSuccess) return kFailure;
  }
  return a->methods->goTop(a);
}

}  // namespace

ErrCode reindex(WorkArea* a) { return rebuildAll(a, true); }
ErrCode orderListRebuild(WorkArea* a) { return rebuildAll(a, false); }

ErrCode IndexRebuild::prepare(WorkArea* a, std::vector<driver::Replacement>& out) {
  ConsumePending consume;
  const PendingConditions pending = pendingConditions();
  Reindexing reindexing;
  staged_.clear();
  staged_.reserve(stateOf(a).files.size());
  for (auto& f : stateOf(a).files) {
    std::vector<BuildPlan> plans;
    StagedFile s;
    if (!plansOf(a, *f, pending, 0, false, plans) || stageRebuild(a, *f, plans, s) != kSuccess) {
      abandoned(a);
      return kFailure;
    }
    out.push_back({s.temp, f->fullPath});
    staged_.push_back(std::move(s));
  }
  return kSuccess;
}

void IndexRebuild::committed(WorkArea*) {
  for (StagedFile& s : staged_) adoptStaged(s);
  staged_.clear();
}

void IndexRebuild::abandoned(WorkArea*) {
  while (!staged_.empty()) {
    dropStaged(staged_.back());
    staged_.pop_back();
  }
}

IndexRebuild::IndexRebuild() = default;
IndexRebuild::~IndexRebuild() = default;

}  // namespace orb::orbobx

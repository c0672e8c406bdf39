// The index driver's per-area state: the open OBX files, their tags and the
// order list (slot n = order number n).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/table_rewrite.h"
#include "host/core/error.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "index/btree.h"
#include "index/obx_file.h"
#include "index/orbobx/orbobx_fastkey.h"

namespace orb::orbobx {

struct OrderFile;

// A scope bound of a tag (slot 0 top, the lower bound; slot 1 bottom).
struct ScopeBound {
  std::vector<std::uint8_t> image;  // the bound in key form, space-filled to L
  Value value;                      // the value as it was passed
  std::uint16_t keyType = 0;        // the tag's key type when it was set
  std::uint32_t length = 0;         // compare length: a character value's length (<= L), else L
  // Keys before the first key inside this top bound, while the file is as
  // it was when it was counted (generation and change counter).
  std::uint64_t keysBefore = 0;
  std::uint64_t countedAt = ~std::uint64_t{0};
  std::uint16_t countedCounter = 0;
};
inline constexpr int kTopScope = 0, kBottomScope = 1;

struct OrderTag {
  OrderFile* file = nullptr;
  std::string name;               // upper case
  std::uint32_t headerPage = 0;
  std::unique_ptr<obx::TagTree> tree;
  std::string keyText, forText;
  Value keyBlock, forBlock;       // forBlock NIL = no FOR condition
  FastKey fast;                   // the key straight from the record, when it can be
  std::vector<std::uint8_t> oldKey, newKey;
  std::vector<std::uint8_t> seekKey, foundKey;  // a seek's search key and the key it landed on, kept so a seek allocates nothing
  std::uint32_t oldRecord = 0;    // 0 = the record has no key in this tag
  bool keyMade = false;           // newKey holds the changed record's key
  bool insertNew = false;         // and the FOR condition lets it in
  std::uint8_t creationFlags = 0;
  std::unique_ptr<ScopeBound> scope[2];  // empty = no bound
  // Taken up from the file after another process made or replaced it: the
  // hot record's old key is not known yet (see takeUpTags).
  bool takenUp = false;
  std::uint32_t L() const { return tree->keyLength(); }
  bool scoped() const { return scope[0] || scope[1]; }
  bool freeFormat() const { return (creationFlags & obx::kTagFreeFormat) != 0; }
};

// Lock state of an index file.
inline constexpr int kUnlocked = 0, kReadLocked = 1, kWriteLocked = 2;

struct OrderFile {
  WorkArea* area = nullptr;
  fileio::Handle handle = fileio::kInvalidHandle;
  std::unique_ptr<obx::IndexFile> file;
  std::string name;               // base name with extension, upper case
  std::string fullPath;
  bool structural = false;
  bool shared = false;
  bool stayOpen = false;
  int lockState = kUnlocked;
  std::uint16_t savedCounter = 0;
  std::uint64_t reservedEnd = 0;  // the file system holds room up to here
  std::uint32_t foreignChanges = 0;  // times a lock found the file changed by another process
  std::vector<std::unique_ptr<OrderTag>> tags;
  // Tags another process removed: kept alive (out of the order list) so that
  // an operation holding one ends on its old, still intact pages.
  std::vector<std::unique_ptr<OrderTag>> retired;
};

struct IndexState : AreaExtension {
  std::vector<std::unique_ptr<OrderFile>> files;  // in opening order
  std::vector<OrderTag*> slots;                   // slots[0] unused
  // The hot record's keys are in the tags already (its write failed and is
  // to be tried again): an appended record is not inserted a second time,
  // and each tag's old key is the key it now holds.
  bool keysWritten = false;
  // The hot record as it was before its change: the old keys of tags taken
  // up while it was hot are made from it.
  std::vector<std::uint8_t> coldImage;
  std::uint16_t structuralError = 0;              // see structuralOpenError()
};

IndexState& stateOf(WorkArea* a);
// An error descriptor of the index driver: severity 2, subsystem "ORBOBX",
// the general and sub-code, the file concerned, the message when given.
ErrorInfo indexError(std::uint16_t sub, std::uint16_t gen, std::string fileName, const char* description = nullptr);
// Every error of the index driver leaves through here: the area's raiseError
// slot (so a layer over this one sees it), the host's error system when there
// is no area. Returns the handler's answer (1 = retry).
std::uint16_t raiseIndexError(WorkArea* a, ErrorInfo& e);
// Raises a write error (1011) for the file with the system's error `os`
// (taken when the write failed, before later calls replace it).
void reportWriteError(const OrderFile& f, std::uint16_t os);
OrderTag* controlling(WorkArea* a);
void renumber(WorkArea* a);
// A new OrderFile over an open handle of the area, named after its full path.
std::unique_ptr<OrderFile> newOrderFile(WorkArea* a, fileio::Handle h, const std::string& fullPath);

// Lock protocol (orbobx_keys.cpp). lockIndex returns false when the lock
// could not be had (the error was reported).
[[nodiscard]] bool lockIndex(WorkArea* a, OrderFile& f, bool write);
void unlockIndex(WorkArea* a, OrderFile& f, bool changed);
// Room in every shared index file of the area for the pages an appended
// record's keys may add; the DBF layer asks before a shared append writes.
[[nodiscard]] ErrCode reserveForSharedAppend(WorkArea* a);
// Makes the key of the current record for a tag into tag.newKey; false
// when the expression fails (after fatal internal error 1240).
[[nodiscard]] bool makeKey(WorkArea* a, OrderTag& t, std::vector<std::uint8_t>& out);
// A key that no leaf entry can hold (see obx::keyFits) is refused: reports
// "Key does not fit an index page" (1026) for the tag and returns kFailure.
inline constexpr const char* kKeyDoesNotFit = "Key does not fit an index page";
[[nodiscard]] ErrCode refuseKey(WorkArea* a, const std::string& tagName);
// The FOR condition on the current record (true without one).
bool forHolds(WorkArea* a, OrderTag& t);
// Positions the tag on the area's current record; its record or the
// following key's.
std::uint32_t positionOnRecord(WorkArea* a, OrderTag& t);

// Compiles a tag's texts as stored expressions (data from the file) and
// recognises a key made of field bytes; false when a text does not compile,
// names a function a stored expression may not call, or would write to the
// table. `why`, when given, receives the compiler's message for a refused
// text ("GETENV is not allowed in a stored expression"), else "".
[[nodiscard]] bool prepareTag(WorkArea* a, OrderTag& t, std::string* why = nullptr);
// The message of a tag refused at open: "tag NAME in FILE: " + why.
std::string refusedTagText(const std::string& tag, const std::string& file, const std::string& why);
// An order value (number, tag name, or NIL with a file name: that file's
// first tag) as an order number; -1 when not found (orbobx_orders.cpp).
int resolveOrderValue(WorkArea* a, const Value& order, const Value& bag);

// Brings f's tags in step with its directory after another process changed
// the file (called under its index lock): tags it added or replaced are
// loaded, a tag object keeps its address when its name stays, and the
// controlling order stays on its tag. False when the directory or a tag
// header cannot be read or compiled.
[[nodiscard]] bool takeUpTags(WorkArea* a, OrderFile& f);

// Files (orbobx_orders.cpp).
OrderFile* openIndexFile(WorkArea* a, const std::string& name, bool report, std::uint16_t* subCode = nullptr);
// Nonzero when the file's pages or header could not be written back.
[[nodiscard]] ErrCode closeIndexFile(WorkArea* a, OrderFile* f);
std::string structuralName(WorkArea* a);
std::string baseNameOf(const std::string& path);

// Creation (orbobx_create.cpp).
ErrCode orderCreate(WorkArea* a, OrderCreateInfo* info);
// REINDEX (the method slot): free-format custom tags keep their keys.
ErrCode reindex(WorkArea* a);
// The rebuild at the end of zap: free-format custom tags are emptied, as
// the records their keys named have gone.
ErrCode orderListRebuild(WorkArea* a);

struct StagedFile;
// The index files' part in a whole-table rewrite (pack, and any rewrite
// that moves records): every tag of every open file is rebuilt from the new
// table into a new file (free-format custom tags start empty), which
// replaces the old file in the rewrite's commit.
class IndexRebuild final : public driver::RewriteCompanion {
 public:
  IndexRebuild();
  ~IndexRebuild() override;
  [[nodiscard]] ErrCode prepare(WorkArea* a, std::vector<driver::Replacement>& out) override;
  void committed(WorkArea* a) override;
  void abandoned(WorkArea* a) override;

 private:
  std::vector<StagedFile> staged_;
};

// What a build walks and evaluates besides the tag's own FOR condition.
struct BuildPlan {
  Value buildFor;               // a FOR block without text: applies to this build only
  Value whileBlock;             // the walk ends at the first record where it is false
  Value evalBlock;              // run before, every `every` records, after; false stops
  std::uint32_t every = 1;
  bool recordScope = false;     // walk from `start` (WHILE, NEXT, RECORD, REST)
  std::uint32_t start = 0;
  std::uint32_t limit = 0;      // records walked at most (NEXT, RECORD); 0 = no limit
  bool obeyOrder = false;       // walk with the area's own goTop and skip
  OrderTag* walk = nullptr;     // sub-index: walk this order's keys within its scopes
  bool empty = false;           // custom tag: no record is read
  // Pairs put in as they are (a free-format tag's keys kept by REINDEX).
  std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> keep;
};
[[nodiscard]] ErrCode buildTag(WorkArea* a, OrderFile& f, OrderTag& t, std::uint32_t firstPage,
                               std::uint32_t* next, const BuildPlan& plan);

// More keys than a tag of this file can hold: a walk of the keys that gets
// this far is going round a damaged tree (a page holds fewer than 1024).
inline std::uint64_t keyWalkLimit(const OrderTag& t) {
  return (static_cast<std::uint64_t>(t.tree->file().nextPage() / obx::kPage) + 1) * obx::kPage;
}

// Scopes (orbobx_scope.cpp). The checks read the tag's current key.
bool belowTop(const OrderTag& t);
bool aboveBottom(const OrderTag& t);
// The record of the first key inside both bounds (0 = none); the tag is
// positioned on it.
std::uint32_t firstInScope(OrderTag& t);
// The record of the last key inside both bounds (0 = none).
std::uint32_t lastInScope(OrderTag& t);
// The keys inside both bounds; the tag's position is kept (orbobx_position.cpp).
std::uint64_t keysInScope(OrderTag& t);
// r when the tag's current key is inside both bounds, else 0.
std::uint32_t scopeCheck(const OrderTag& t, std::uint32_t r);
// Positions a free-format tag on the record's first entry by scanning the
// keys in order (with `resume`, from the entry after the current one).
std::uint32_t findRecordByScan(OrderTag& t, std::uint32_t record, bool resume);

}  // namespace orb::orbobx

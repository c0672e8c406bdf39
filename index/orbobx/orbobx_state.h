// The index driver's per-area state: the open OBX files, their tags and the
// order list (slot n = order number n).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/error.h"
#include "host/core/value.h"
#include "host/rdd/workarea.h"
#include "index/btree.h"
#include "index/obx_file.h"
#include "index/orbobx/orbobx_fastkey.h"

namespace orb::orbobx {

struct OrderFile;

struct OrderTag {
  OrderFile* file = nullptr;
  std::string name;               // upper case
  std::uint32_t headerPage = 0;
  std::unique_ptr<obx::TagTree> tree;
  std::string keyText, forText;
  Value keyBlock, forBlock;       // forBlock NIL = no FOR condition
  FastKey fast;                   // the key straight from the record, when it can be
  std::vector<std::uint8_t> oldKey, newKey;
  std::uint32_t oldRecord = 0;    // 0 = the record has no key in this tag
  bool keyMade = false;           // newKey holds the changed record's key
  bool insertNew = false;         // and the FOR condition lets it in
  std::uint8_t creationFlags = 0;
  std::uint32_t L() const { return tree->keyLength(); }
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
  std::vector<std::unique_ptr<OrderTag>> tags;
};

struct IndexState : AreaExtension {
  std::vector<std::unique_ptr<OrderFile>> files;  // in opening order
  std::vector<OrderTag*> slots;                   // slots[0] unused
  // The hot record's keys are in the tags already (its write failed and is
  // to be tried again): an appended record is not inserted a second time,
  // and each tag's old key is the key it now holds.
  bool keysWritten = false;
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

// Compiles a tag's texts and recognises a key made of field bytes; false
// when a text does not compile or would write to the table.
[[nodiscard]] bool prepareTag(WorkArea* a, OrderTag& t);

// Files (orbobx_orders.cpp).
OrderFile* openIndexFile(WorkArea* a, const std::string& name, bool report, std::uint16_t* subCode = nullptr);
// Nonzero when the file's pages or header could not be written back.
[[nodiscard]] ErrCode closeIndexFile(WorkArea* a, OrderFile* f);
std::string structuralName(WorkArea* a);
std::string baseNameOf(const std::string& path);

// Creation (orbobx_create.cpp).
ErrCode orderCreate(WorkArea* a, OrderCreateInfo* info);
ErrCode orderListRebuild(WorkArea* a);
[[nodiscard]] ErrCode buildTag(WorkArea* a, OrderFile& f, OrderTag& t, std::uint32_t firstPage,
                               std::uint32_t* next);

}  // namespace orb::orbobx

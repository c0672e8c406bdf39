// Whole-table rewrites into new files that replace the old ones, and the
// journal that lets the next open finish one stopped after its commit.
#include "driver/table_rewrite.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/dbf_format.h"
#include "driver/dbf_methods.h"
#include "driver/errors.h"
#include "host/core/text.h"
#include "host/io/block_cache.h"
#include "host/core/progress.h"

namespace orb::driver {
namespace {

constexpr std::uint32_t kBatchBytes = 256 * 1024;
constexpr std::uint32_t kCopyBytes = 64 * 1024;
constexpr std::uint16_t kPrivateCreate =
    fileio::kCreate | fileio::kReadWrite | fileio::kNoInherit | fileio::kShareDenyReadWrite;

// The journal: a magic word, then each new file's name and the name of the
// file it replaces, then an end word; every item ends with a NUL byte. It
// is moved into place whole, so it is never found half written.
constexpr char kJournalMagic[] = "ORB rewrite 1";
constexpr char kJournalEnd[] = "end";

// One record from its stored form to the plain form, in place.
void toPlain(std::uint8_t* r, std::uint32_t length, const RecordForm& from) {
  if (!isEncipheredByte(r[0])) return;
  const bool deleted = isDeletedByte(r[0]);
  if (from.enciphered) crypt::decipher(r + 1, r + 1, from.key, length - 1);
  r[0] = static_cast<std::uint8_t>(deleted ? kDeletedPlain : kLive);
}

// One plain record into form `to`, in place.
void toForm(std::uint8_t* r, std::uint32_t length, const RecordForm& to) {
  const bool deleted = isDeletedByte(r[0]);
  if (to.enciphered) {
    r[0] = static_cast<std::uint8_t>(deleted ? kDeletedEnciphered : kLiveEnciphered);
    crypt::encipher(r + 1, r + 1, to.key, length - 1);
  } else {
    r[0] = static_cast<std::uint8_t>(deleted ? kDeletedPlain : kLive);
  }
}

// Copies [from, to) of `src` to `dst` from offset `at` on; false on a short
// read (*failedCode kErrRead) or a failed write (kErrWrite).
bool copyRange(fileio::Handle src, fileio::Handle dst, std::uint64_t from, std::uint64_t to, std::uint64_t at,
               std::vector<std::uint8_t>& buf, std::uint16_t* failedCode) {
  while (from < to) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(to - from, kCopyBytes));
    if (buf.size() < n) buf.resize(n);
    *failedCode = kErrRead;
    if (fileio::readAt(src, from, buf.data(), n) != n) return false;
    *failedCode = kErrWrite;
    if (fileio::writeAt(dst, at, buf.data(), n) != n) return false;
    from += n;
    at += n;
  }
  return true;
}

// Writes the rewritten table into `out`: its header (count, date, version
// new), the descriptors as they stand, the records the transform keeps and
// the tail. False on a read or write failure (*failedCode says which).
bool writeRewritten(WorkArea* a, fileio::Handle out, const TableRewrite& w, std::uint32_t* kept,
                    std::uint16_t* failedCode) {
  const fileio::Handle in = a->tableHandle;
  const RecordForm from = areaRecordForm(a);
  std::uint8_t head[kHeaderSize];
  std::vector<std::uint8_t> buf, outBuf;
  const bool reshaped = !w.layout.empty();
  const std::uint32_t len = a->recordLength;
  std::uint32_t outLen = len;
  std::uint64_t at = a->headerLength;
  if (reshaped) {
    std::memcpy(head, w.layout.data(), kHeaderSize);
    outLen = getU16(head + kHdrRecordLength);
    at = w.layout.size();
    *failedCode = kErrWrite;
    const auto rest = static_cast<std::uint32_t>(w.layout.size() - kHeaderSize);
    if (fileio::writeAt(out, kHeaderSize, w.layout.data() + kHeaderSize, rest) != rest) return false;
  } else {
    *failedCode = kErrRead;
    if (fileio::readAt(in, 0, head, kHeaderSize) != kHeaderSize) return false;
    if (!copyRange(in, out, kHeaderSize, a->headerLength, kHeaderSize, buf, failedCode)) return false;
  }
  const std::uint32_t perBatch = std::max<std::uint32_t>(1, kBatchBytes / std::max(len, outLen));
  buf.resize(static_cast<std::size_t>(perBatch) * len);
  outBuf.resize(static_cast<std::size_t>(perBatch) * outLen);
  *kept = 0;
  for (std::uint32_t r = 1; r <= a->recordCount;) {
    const std::uint32_t n = std::min(perBatch, a->recordCount - r + 1);
    const std::uint64_t off = a->headerLength + static_cast<std::uint64_t>(r - 1) * len;
    const std::uint32_t bytes = n * len;
    *failedCode = kErrRead;
    if (fileio::readAt(in, off, buf.data(), bytes) != bytes) return false;
    std::uint32_t outCount = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint8_t* rec = buf.data() + static_cast<std::size_t>(i) * len;
      toPlain(rec, len, from);
      if (w.record && !w.record(r + i, rec)) continue;
      std::uint8_t* to = outBuf.data() + static_cast<std::size_t>(outCount) * outLen;
      if (reshaped) {
        to[0] = rec[0];
        w.reshape(r + i, rec, to);
      } else {
        std::memcpy(to, rec, len);
      }
      toForm(to, outLen, w.to);
      ++outCount;
    }
    const std::uint32_t outBytes = outCount * outLen;
    *failedCode = kErrWrite;
    if (outBytes && fileio::writeAt(out, at, outBuf.data(), outBytes) != outBytes) return false;
    at += outBytes;
    *kept += outCount;
    r += n;
    progress::report("records", r - 1, a->recordCount);
  }
  if (w.keepTail && !reshaped) {
    const std::int64_t size = fileio::size(in);
    const std::uint64_t end = a->headerLength + static_cast<std::uint64_t>(a->recordCount) * len;
    *failedCode = kErrRead;
    if (size < 0) return false;
    if (static_cast<std::uint64_t>(size) > end &&
        !copyRange(in, out, end, static_cast<std::uint64_t>(size), at, buf, failedCode))
      return false;
  } else {
    const std::uint8_t mark = kEndMark;
    *failedCode = kErrWrite;
    if (fileio::writeAt(out, at, &mark, 1) != 1) return false;
  }
  head[kHdrVersion] = w.version;
  stampUpdateDate(head);
  putU32(head + kHdrRecordCount, *kept);
  *failedCode = kErrWrite;
  if (fileio::writeAt(out, 0, head, kHeaderSize) != kHeaderSize) return false;
  return fileio::commit(out);
}

std::string journalName(const std::string& table) { return rewriteFileName(table, ".$RW"); }

// Writes the journal naming `moves` under a temporary name and moves it
// into place (durably); false on a failure, with nothing left behind.
bool writeJournal(const std::string& table, const std::vector<Replacement>& moves) {
  std::string text(kJournalMagic, sizeof kJournalMagic);
  for (const Replacement& m : moves) {
    text.append(m.temp).push_back('\0');
    text.append(m.target).push_back('\0');
  }
  text.append(kJournalEnd, sizeof kJournalEnd);
  const std::string temp = rewriteFileName(table, ".$RJ");
  const fileio::Handle h = fileio::create(temp, "", kPrivateCreate);
  if (h == fileio::kInvalidHandle) return false;
  const bool ok = fileio::writeAt(h, 0, text.data(), static_cast<std::uint32_t>(text.size())) ==
                      static_cast<std::int64_t>(text.size()) &&
                  fileio::commit(h) && fileio::replaceWith(h, journalName(table));
  const std::uint16_t dos = fileio::lastDosError();
  fileio::close(h);
  if (!ok) {
    fileio::remove(temp);
    fileio::setLastDosError(dos);
  }
  return ok;
}

// The moves a journal names; false when it is not a whole journal.
bool readJournal(const std::string& name, std::vector<Replacement>& moves) {
  const fileio::Handle h = fileio::open(name, "", fileio::kReadOnly | fileio::kNoInherit | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) return false;
  const std::int64_t size = fileio::size(h);
  std::string text;
  bool ok = size > 0 && size < (1 << 20);
  if (ok) {
    text.resize(static_cast<std::size_t>(size));
    ok = fileio::readAt(h, 0, text.data(), static_cast<std::uint32_t>(size)) == size;
  }
  fileio::close(h);
  if (!ok) return false;
  std::vector<std::string> items;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nul = text.find('\0', at);
    if (nul == std::string::npos) return false;
    items.push_back(text.substr(at, nul - at));
    at = nul + 1;
  }
  if (items.size() < 2 || items.front() != kJournalMagic || items.back() != kJournalEnd || items.size() % 2)
    return false;
  for (std::size_t i = 1; i + 1 < items.size(); i += 2) moves.push_back({items[i], items[i + 1]});
  return true;
}

// The area's view of its table, kept while the companions read the new one.
struct TableView {
  fileio::Handle handle;
  std::uint32_t recordCount, durableCount;
  std::uint8_t header[kHeaderSize];
  std::uint8_t encryptionOn;
  std::uint8_t password[sizeof(WorkArea::areaPassword)];
};

TableView viewOf(const WorkArea* a) {
  TableView v{a->tableHandle, a->recordCount, a->durableCount, {}, a->encryptionOn, {}};
  std::memcpy(v.header, a->header, sizeof v.header);
  std::memcpy(v.password, a->areaPassword, sizeof v.password);
  return v;
}

void setView(WorkArea* a, const TableView& v) {
  a->tableHandle = v.handle;
  a->recordCount = a->durableCount = v.recordCount;
  std::memcpy(a->header, v.header, sizeof v.header);
  a->encryptionOn = v.encryptionOn;
  std::memcpy(a->areaPassword, v.password, sizeof a->areaPassword);
  a->bufferValid = 0;
  a->recordHot = 0;
}

}  // namespace

RecordForm areaRecordForm(const WorkArea* a) {
  RecordForm f;
  f.enciphered = a->encryptionOn != 0;
  std::memcpy(f.key.data(), a->areaPassword, f.key.size());
  return f;
}

std::string rewriteFileName(const std::string& file, const std::string& ext) {
  const PathParts p = splitPath(file);
  return p.drive + p.dir + p.name + ext;
}

ErrCode rewriteTable(WorkArea* a, const TableRewrite& w) {
  if (a->isShared) {
    raiseError(a, kErrShared, gen::kShared);
    return kFailure;
  }
  if (a->isReadOnly) {
    raiseError(a, kErrReadOnly, gen::kReadOnly);
    return kFailure;
  }
  if (ErrCode rc = a->methods->flush(a)) return rc;
  if (!BlockCache::global().flushFile(a->tableHandle, true)) {
    raiseError(a, kErrWrite, gen::kWrite, fileio::lastDosError(), 0, a->fileName);
    return kFailure;
  }
  // The file the table's name leads to is rewritten (a link stays a link),
  // through a new file with its mode and owner.
  const std::string name = fileio::resolvedPath(fileio::handleName(a->tableHandle));
  std::string temp = rewriteFileName(name, ".$DB");
  const fileio::Handle out = fileio::createReplacement(temp, name, kPrivateCreate, &temp);
  if (out == fileio::kInvalidHandle) {
    raiseError(a, kErrCreateTable, gen::kOpen, fileio::lastDosError(), 0, temp);
    return kFailure;
  }
  const auto fail = [&](std::uint16_t code, std::uint16_t dos, const std::string& file) {
    fileio::close(out);
    fileio::remove(temp);
    raiseError(a, code, code == kErrRead ? gen::kRead : gen::kWrite, dos, 0, file);
    return kFailure;
  };
  std::uint32_t kept = 0;
  std::uint16_t failedCode = 0;
  if (!writeRewritten(a, out, w, &kept, &failedCode))
    return fail(failedCode, fileio::lastDosError(), failedCode == kErrRead ? name : temp);

  // The area reads the new table while the companions build their files.
  const TableView old = viewOf(a);
  TableView fresh = old;
  fresh.handle = out;
  fresh.recordCount = fresh.durableCount = kept;
  if (!w.layout.empty()) std::memcpy(fresh.header, w.layout.data(), kHeaderSize);
  fresh.header[kHdrVersion] = w.version;
  stampUpdateDate(fresh.header);
  putU32(fresh.header + kHdrRecordCount, kept);
  fresh.encryptionOn = w.to.enciphered ? 1 : 0;
  std::memcpy(fresh.password, w.to.key.data(), sizeof fresh.password);
  std::vector<Replacement> moves{{temp, name}};
  std::size_t prepared = 0;
  ErrCode rc = 0;
  if (!w.companions.empty()) {
    setView(a, fresh);
    for (; prepared < w.companions.size() && rc == 0; ++prepared)
      if (w.companions[prepared]->prepare(a, moves) != 0) rc = kFailure;
    if (rc) --prepared;  // the one that failed has nothing to abandon
  }
  const auto abandon = [&] {
    setView(a, old);
    while (prepared > 0) w.companions[--prepared]->abandoned(a);
  };
  if (rc) {
    BlockCache::global().discardFile(out);
    abandon();
    fileio::close(out);
    fileio::remove(temp);
    return kFailure;
  }
  // The commit: the journal when more than the table changes, else the
  // table's own rename.
  const bool journaled = moves.size() > 1;
  if ((journaled && !writeJournal(name, moves)) || !fileio::replaceWith(out, name)) {
    const std::uint16_t dos = fileio::lastDosError();
    if (journaled) fileio::remove(journalName(name));
    BlockCache::global().discardFile(out);
    abandon();
    return fail(kErrWrite, dos, temp);
  }
  // Past the commit: the old table is gone. A companion file that cannot
  // be moved now stays under its new name with the journal, for the next
  // open to move; the area goes on with the new files all the same.
  bool moved = true;
  std::string stuck;
  for (std::size_t i = 1; i < moves.size() && moved; ++i)
    if (!fileio::replace(moves[i].temp, moves[i].target)) {
      moved = false;
      stuck = moves[i].temp;
    }
  const std::uint16_t dos = fileio::lastDosError();
  if (journaled && moved) fileio::remove(journalName(name));
  BlockCache::global().discardFile(old.handle);
  fileio::close(old.handle);
  setView(a, fresh);
  for (RewriteCompanion* c : w.companions) c->committed(a);
  a->headerDirty = 0;
  if (!moved) {
    raiseError(a, kErrWrite, gen::kWrite, dos, 0, stuck);
    return kFailure;
  }
  return 0;
}

bool hasInterruptedRewrite(const std::string& table) { return fileio::exists(journalName(table)); }

bool finishInterruptedRewrite(const std::string& table) {
  const std::string journal = journalName(table);
  // Only the one user of the table finishes it: a rewrite still running, or
  // another user who opened the table, holds it.
  const fileio::Handle guard = fileio::open(table, "", fileio::kReadWrite | fileio::kNoInherit |
                                                           fileio::kShareDenyReadWrite);
  if (guard == fileio::kInvalidHandle) return true;
  std::vector<Replacement> moves;
  bool ok = true;
  if (fileio::exists(journal) && readJournal(journal, moves)) {
    for (const Replacement& m : moves)
      if (fileio::exists(m.temp) && !fileio::replace(m.temp, m.target)) {
        ok = false;
        break;
      }
  }
  // A journal that is not whole was never moved into place by a rewrite:
  // nothing it names has been touched.
  if (ok) fileio::remove(journal);
  const std::uint16_t dos = fileio::lastDosError();
  fileio::close(guard);
  fileio::setLastDosError(dos);
  return ok;
}

}  // namespace orb::driver

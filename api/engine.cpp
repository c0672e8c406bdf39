// Engine, the Call guard and opening and creating tables.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "api/internal.h"
#include "crypt/table_cipher.h"
#include "driver/driver_state.h"
#include "driver/table_conversion.h"
#include "driver/vfp_format.h"
#include "driver/vfp_table.h"
#include "host/api/api.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/areas.h"
#include "host/rdd/registry.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo_settings.h"
#include "startup/startup.h"

namespace orb {

// Recursive because a thread that holds a Call may open another, as Table::Count does through
// countFor. Being a function-local static, it is created on first use.
std::recursive_mutex& processLock() {
  static std::recursive_mutex m;
  return m;
}

namespace {

// The errno value of the file door's DOS error code (0 when none).
int errnoOfDos(std::uint16_t dos) {
  // Both not-found codes share one errno, as do the two lock codes. Codes without a counterpart
  // give 0, which Call::result passes on as it is.
  switch (dos) {
    case fileio::kErrFileNotFound: return ENOENT;
    case fileio::kErrPathNotFound: return ENOENT;
    case fileio::kErrTooManyOpen: return EMFILE;
    case fileio::kErrAccessDenied: return EACCES;
    case fileio::kErrInvalidHandle: return EBADF;
    case fileio::kErrWriteFault: return EIO;
    case fileio::kErrSharingViolation:
    case fileio::kErrLockViolation: return EAGAIN;
    case fileio::kErrDiskFull: return ENOSPC;
    case fileio::kErrFileTooLarge: return EFBIG;
    default: return 0;
  }
}

// Turns the host's general code into the public one; whatever is not listed becomes kFailed.
Status::Code codeOf(const ErrorInfo& e) {
  using C = Status::Code;
  switch (e.genCode) {
    case gen::kOpen:
      // A failed open is split by its system code: a missing file or path is kNotFound, a sharing
      // or lock violation is kLocked, and the rest, such as denied access, is kIOError.
      if (e.osCode == fileio::kErrFileNotFound || e.osCode == fileio::kErrPathNotFound) return C::kNotFound;
      if (e.osCode == fileio::kErrSharingViolation || e.osCode == fileio::kErrLockViolation) return C::kLocked;
      return C::kIOError;
    case gen::kClose:
    case gen::kRead:
    case gen::kWrite:
    case gen::kPrint: return C::kIOError;
    case gen::kCorruption: return C::kCorruption;
    case gen::kDataType: return C::kTypeMismatch;
    case gen::kDataWidth:
    case gen::kSyntax:
    case gen::kArgument:
    case gen::kBound:
    case gen::kLimit:
    case gen::kNoVariable:
    case gen::kNoFunction:
    case gen::kNoAlias:
    case gen::kStringOverflow:
    case gen::kNumericOverflow: return C::kInvalidArgument;
    case gen::kNoOrder: return C::kNotFound;
    case gen::kShared:
    case gen::kUnlocked:
    case gen::kAppendLock: return C::kLocked;
    case gen::kReadOnly: return C::kReadOnly;
    case gen::kUnsupported: return C::kNotSupported;
    default: return C::kFailed;
  }
}

// A description "Open error" with file A.DBF and operation OPEN reads "Open error: A.DBF (OPEN)".
// An empty description falls back to the general code's text, and empty parts leave no punctuation
// behind.
std::string messageOf(const ErrorInfo& e) {
  std::string m = e.description.empty() ? genCodeDescription(e.genCode) : e.description;
  if (!e.fileName.empty()) m += ": " + e.fileName;
  if (!e.operation.empty()) m += " (" + e.operation + ")";
  return m;
}

}  // namespace

Status failure(Status::Code code, std::string message) { return Status(code, message); }

// ---- Call ----

Call::Call(Engine::Rep* engine) : lock_(processLock()) { enter(engine); }

// The lock is taken in the initializer, so these checks already run under it. A table is usable
// while it has an engine, an area number and an area really open under that number; ~Engine clears
// the engine pointer of tables left over.
Call::Call(Table::Rep* table) : lock_(processLock()) {
  usable_ = table && table->engine && table->area != 0 && areas::get(table->area);
  // Called even for an unusable table, so the destructor has a saved state to restore in either
  // case. It must precede the select below, or the caller's area would be lost.
  enter(usable_ ? table->engine : nullptr);
  if (usable_) {
    areas::select(table->area);
    table_ = table;
    // Clears a refusal from an earlier call, which result would otherwise report again.
    table->refused = 0;
  }
}

// Saves the current area, settings and error handler, then puts this call's own in place. Nested
// calls each save what they found, so they must end in reverse order, as scoped objects do.
void Call::enter(Engine::Rep* engine) {
  previousArea_ = areas::currentNumber();
  previousSettings_ = useSettings(engine ? &engine->settings : nullptr);
  previousHandler_ = setErrorHandler([this](ErrorInfo& e) -> std::uint16_t {
    // Severity 0 counts as an error; lower severities such as warnings are not collected. The
    // handler keeps a pointer to this Call, so it must be replaced before the Call dies.
    if (e.severity >= kSeverityError || e.severity == 0) errors_.push_back(e);
    return 0;
  });
}

// The lock is a member and is released after this body, so the caller's state is restored while
// other threads are still kept out.
Call::~Call() {
  setErrorHandler(std::move(previousHandler_));
  useSettings(previousSettings_);
  areas::select(previousArea_);
}

Status Call::closed() const { return failure(Status::Code::kClosed, "the table is closed"); }

// Decides in a fixed order: a trigger's refusal, then success, then a failure with no details,
// then the first collected error. An rc of 0 with a collected error is therefore still a failure.
Status Call::result(ErrCode rc, std::string_view context, Status::Code fallback) {
  std::string lead = context.empty() ? std::string() : std::string(context) + ": ";
  if (table_ && table_->refused)
    return Status(Status::Code::kRefused,
                  lead + "the trigger of " + table_->name + " refused the " +
                      EventName(static_cast<TriggerEvent>(table_->refused)));
  if (rc == 0 && errors_.empty()) return Status();
  // The fallback code is used just here, where rc reports a failure but no error was collected to
  // explain it.
  if (errors_.empty()) return Status(fallback, lead + "the operation failed");
  // Later errors are not reported; the first one supplies the code, the message and the errno.
  const ErrorInfo& e = errors_.front();
  return Status(codeOf(e), lead + messageOf(e), e.subsystem.empty() ? "ORB" : e.subsystem, e.subCode,
                errnoOfDos(e.osCode));
}

// ---- Table::Rep helpers ----

WorkArea* Table::Rep::workArea() const { return area ? areas::get(area) : nullptr; }

// A table without a code page has no converter, and its bytes pass through as they are.
std::string Table::Rep::toUtf8(std::string_view bytes) const {
  return text ? text->toUtf8(bytes) : std::string(bytes);
}

bool Table::Rep::fromUtf8(std::string_view utf8, std::string& bytes, std::string_view what,
                          std::string* problem) const {
  // Without a converter nothing is checked: the bytes are stored as given, whether or not they are
  // UTF-8.
  if (!text) {
    bytes.assign(utf8);
    return true;
  }
  std::size_t at = 0;
  // The converter leaves the offset of the offending character in at. The problem text is written
  // only on failure, so a caller must pass a real string.
  if (text->fromUtf8(utf8, bytes, &at)) return true;
  *problem = std::string(what) + " holds a character at byte " + std::to_string(at) +
             " that is not UTF-8 or has no place in code page " + std::to_string(codePage);
  return false;
}

// Counts from 1, so the first field gives 1 and 0 is left to mean that no field has the name. Case
// does not matter.
std::uint16_t Table::Rep::fieldNumber(std::string_view n) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (equalsIgnoreCase(fields[i].name, n)) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

Status Table::Rep::noField(std::string_view n) const {
  return failure(Status::Code::kNotFound, "no field " + upper(n) + " in table " + name);
}

// ---- Engine ----

Engine::Engine(std::unique_ptr<Rep> rep) : rep_(std::move(rep)) {}

// Closing goes over a copy of the list, so a Close that changes the list cannot upset the loop.
// Any table still listed afterwards loses its engine pointer, which makes later Calls on it
// unusable instead of reaching into a freed engine.
Engine::~Engine() {
  // Tables still open are closed here; their objects answer kClosed after.
  std::vector<Table::Rep*> open = rep_->tables;
  for (Table::Rep* t : open) (void)t->self->Close();
  std::lock_guard<std::recursive_mutex> lock(processLock());
  for (Table::Rep* t : rep_->tables) t->engine = nullptr;
}

const EngineOptions& Engine::options() const { return rep_->options; }

Status Engine::Open(const EngineOptions& options, std::unique_ptr<Engine>* engine) {
  engine->reset();
  // There is no engine yet to build a Call from, so the process lock is taken directly.
  std::lock_guard<std::recursive_mutex> lock(processLock());
  if (!orb::startup()) return failure(Status::Code::kFailed, "the engine's libraries did not start");
  if (!rdd::isRegistered(options.default_driver))
    return failure(Status::Code::kNotSupported, "no driver " + options.default_driver + " in this build");
  // Zero means that no code page is set and passes. Any other number must have a language byte for
  // the table header.
  if (options.code_page != 0 && byteOfCodePage(options.code_page) == 0)
    return failure(Status::Code::kInvalidArgument,
                   "code page " + std::to_string(options.code_page) + " is not one of " + knownCodePages());
  auto rep = std::make_unique<Rep>();
  rep->options = options;
  rep->settings = Settings();
  // Kept in upper case because OpenTable compares the driver name with plain equality; a driver
  // named in the table's options is raised there too.
  rep->settings.defaultDriver = upper(options.default_driver);
  rep->settings.defaultDir = options.directory;
  rep->settings.trustStoredExpressions = options.trust_stored_expressions;
  engine->reset(new Engine(std::move(rep)));
  return Status();
}

namespace {

void wipe(void* p, std::size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores to memory that
  // is not read again.
  volatile auto* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

// Makes the password pending for the next open: the key only.
void setPendingPassword(std::string& password) {
  driver::PendingPassword& p = driver::pendingPassword();
  // Reset first, so an empty password cannot leave an earlier table's key pending.
  p.set = false;
  if (password.empty()) return;
  crypt::Key key = crypt::deriveKey(password);
  std::memcpy(p.key, key.data(), sizeof p.key);
  p.set = true;
  // The driver now has its own copy, so the local key and the caller's password are overwritten.
  // That is why the password comes in by non-const reference; the string keeps its length but
  // holds zero bytes.
  wipe(key.data(), key.size());
  wipe(password.data(), password.size());
}

// An alias no other area has: the file's base name, else with a number.
std::string freeAlias(std::string_view path) {
  const PathParts p = splitPath(std::string(path));
  std::string base = upper(p.name);
  std::string alias;
  // Traced for "2020-sales.dbf": the upper-case base 2020-SALES becomes 2020_SALES, gets a T
  // because it starts with a digit, and is cut to ten characters as T2020_SALE.
  for (char c : base) alias += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
  if (alias.empty() || !std::isalpha(static_cast<unsigned char>(alias[0]))) alias = "T" + alias;
  if (alias.size() > 10) alias.resize(10);
  if (!areas::findAlias(alias)) return alias;
  for (int n = 2;; ++n) {
    // The base is shortened to leave room for the suffix: with n = 2 it keeps 8 characters, so
    // T2020_SALE becomes T2020_SA_2, still ten long.
    std::string a = alias.substr(0, 10 - std::min<std::size_t>(10, std::to_string(n).size() + 1)) + "_" + std::to_string(n);
    if (!areas::findAlias(a)) return a;
  }
}

// The table file a path names: with the .DBF extension when it has none, in
// the engine's folder when it names none.
std::string inFolder(const Settings& settings, std::string_view path) {
  // With the folder "data", the name "customers" becomes "data/customers.DBF". A path that has a
  // directory or drive of its own is not moved into the folder.
  std::string file = fileio::applyDefaultExtension(path, ".DBF");
  const PathParts p = splitPath(file);
  if (!settings.defaultDir.empty() && p.dir.empty() && p.drive.empty()) file = settings.defaultDir + "/" + file;
  return file;
}

// Gives the public letter of a host field type. Integers appear as N, and a memo shows its subtype
// when it has one.
char typeLetter(const FieldInfo& f) {
  switch (f.type) {
    case kFieldCharacter: return 'C';
    case kFieldNumeric:
    case kFieldInteger: return 'N';
    case kFieldFloatBase: return f.subType == 'F' ? 'F' : 'N';
    case kFieldDate: return 'D';
    case kFieldLogical: return 'L';
    case kFieldMemo: return f.subType ? f.subType : 'M';
    default: {
      // Types outside the basic set are looked up among the Visual FoxPro ones; a zero answer
      // becomes a question mark.
      const char foxpro = driver::vfp::letterOf(f);
      return foxpro ? foxpro : '?';
    }
  }
}

// Fills the rep of the table open in the current area.
Status adoptCurrentArea(Engine::Rep* engine, const TableOptions& options, Table::Rep& t) {
  // The table must have just been opened and still be current, since everything is read from that
  // area. On failure the caller closes the area.
  WorkArea* a = db::currentWorkArea();
  t.engine = engine;
  t.area = a->areaNumber;
  t.path = a->fileName;
  const PathParts p = splitPath(t.path);
  t.name = p.name + p.ext;
  t.shared = a->isShared != 0;
  t.readOnly = a->isReadOnly != 0;
  t.syncEachWrite = options.sync_each_write;
  // An explicit code page overrides the one marked in the file header. If both are absent the
  // number is 0, no converter is made and text passes through as raw bytes.
  t.codePage = options.code_page ? options.code_page : codePageOfByte(a->header[kHdrLanguageDriver]);
  if (t.codePage) {
    t.text = std::make_unique<TextConverter>(t.codePage);
    if (!t.text->ok())
      return failure(Status::Code::kNotSupported,
                     "the system has no conversion for code page " + std::to_string(t.codePage));
  }
  for (const FieldInfo& f : a->fields)
    t.fields.push_back(
        FieldDef{f.name, typeLetter(f), f.width, f.decimals, (f.flags & kFieldFlagNullable) != 0});
  // The area's offset list may be longer than its field list, so just as many entries as there are
  // fields are copied.
  t.offsets.assign(a->fieldOffsets.begin(), a->fieldOffsets.begin() + t.fields.size());
  t.version = a->header[0];
  // Comes last, so a failure above leaves nothing registered. From here on whoever discards the
  // rep must unregister it first, as CreateTable does.
  registerTable(&t);
  return Status();
}

}  // namespace

// Checks the options, makes the password pending, selects a free area, opens the file and then
// adopts the area into a Table. The Call gives the caller its own area back on return.
Status Engine::OpenTable(std::string_view path, const TableOptions& options, std::unique_ptr<Table>* table) {
  table->reset();
  Call call(rep_.get());
  const std::string driver = options.driver.empty() ? rep_->settings.defaultDriver : upper(options.driver);
  if (!rdd::isRegistered(driver)) return failure(Status::Code::kNotSupported, "no driver " + driver + " in this build");
  if (options.code_page != 0 && byteOfCodePage(options.code_page) == 0)
    return failure(Status::Code::kInvalidArgument,
                   "code page " + std::to_string(options.code_page) + " is not one of " + knownCodePages());
  std::string password = options.password;
  // The source is asked just when no password was given. If it fails, whatever it had already
  // written is wiped before returning.
  if (password.empty() && rep_->options.password_source) {
    if (Status s = rep_->options.password_source(path, &password); !s.ok()) {
      wipe(password.data(), password.size());
      return s;
    }
  }
  setPendingPassword(password);
  prepareDictionary(options.apply_dictionary);
  const std::string shown(path);
  areas::select(0);
  // After asking for a free area, the current number must be nonzero and its slot empty; otherwise
  // no area was available.
  if (areas::currentNumber() == 0 || areas::get(areas::currentNumber()))
    return failure(Status::Code::kFailed, "opening " + shown + ": every work area is in use");
  // The table's own name (its case as stored), which its dictionary's name
  // is made from.
  std::string file = inFolder(rep_->settings, path);
  if (!fileio::exists(file)) {
    std::string found;
    // The open serves to learn the stored name, so it reads only, denies nothing to others and is
    // closed at once. If it fails, the name stays as given and useArea reports the problem.
    const fileio::Handle h = fileio::open(file, "", fileio::kReadOnly | fileio::kShareDenyNone, &found);
    if (h != fileio::kInvalidHandle) {
      fileio::close(h);
      file = found;
    }
  }
  const bool ignoredCdx = driver::vfp::settings().ignoreCdx;
  // This switch is shared driver state, not an argument of the open, so it is set around the one
  // call and put back at once.
  driver::vfp::settings().ignoreCdx = options.ignore_cdx;
  const ErrCode rc = db::useArea(driver, file, freeAlias(path), options.shared, options.read_only);
  driver::vfp::settings().ignoreCdx = ignoredCdx;
  // The pending key and trigger function are meant for this open alone; leaving them would hand
  // them to the next table.
  driver::pendingPassword().set = false;
  driver::pendingTriggerFunction().clear();
  if (rc != 0 || !db::used()) {
    // An rc of 0 without an open table is also a failure, and kFailure keeps result from answering
    // with success.
    Status s = call.result(rc ? rc : kFailure, "opening " + shown);
    // A missing table says so, whatever the driver's words.
    if (!fileio::exists(file) && s.code() != Status::Code::kNotFound)
      return Status(Status::Code::kNotFound, "no table " + shown, s.subsystem(), s.subcode(), ENOENT);
    return s;
  }
  // The table itself can open although its structural index does not. That is refused unless the
  // caller allowed it, and the status is built before closing so the area's close cannot affect
  // it.
  if (driver == orbobx::kDriverName && !options.allow_damaged_index) {
    if (const std::uint16_t err = orbobx::structuralOpenError(db::currentWorkArea())) {
      Status s = call.result(kFailure, "opening the structural index of " + shown, Status::Code::kCorruption);
      (void)db::closeArea();
      return s.ok() ? Status(Status::Code::kCorruption, "the structural index of " + shown + " does not open", "ORBOBX", err) : s;
    }
  }
  call.forget();  // warnings of the open (records past the header's count) are no failure
  auto rep = std::make_unique<Table::Rep>();
  if (Status s = adoptCurrentArea(rep_.get(), options, *rep); !s.ok()) {
    (void)db::closeArea();
    return s;
  }
  rep->dictionary = options.apply_dictionary;
  rep_->tables.push_back(rep.get());
  Table::Rep* raw = rep.get();
  table->reset(new Table(std::move(rep)));
  // The engine's destructor closes tables through this pointer. It points at the heap object, so
  // it stays right when the caller moves the unique_ptr.
  raw->self = table->get();
  return Status();
}

namespace {

bool validName(const std::string& n) {
  if (n.empty() || n.size() > 10 || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The host's field for a field definition, or the problem in words.
Status hostField(const FieldDef& def, FieldInfo& out) {
  const std::string what = "field " + def.name;
  if (!validName(def.name))
    return failure(Status::Code::kInvalidArgument,
                   "bad field name '" + def.name + "' (letters, digits and _, a letter first, at most 10)");
  const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(def.type)));
  if (std::string("CNFDLM").find(type) == std::string::npos)
    return failure(Status::Code::kInvalidArgument, what + ": bad type '" + std::string(1, def.type) + "' (C N F D L M)");
  // D, L and M have one width each. A definition may leave it at 0 and get it filled in, but any
  // other differing width is refused.
  const std::uint16_t fixed = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
  std::uint16_t width = def.width;
  if (fixed && width != 0 && width != fixed)
    return failure(Status::Code::kInvalidArgument,
                   what + ": a " + std::string(1, type) + " field has width " + std::to_string(fixed));
  if (fixed) width = fixed;
  if (type == 'C' && width == 0)
    return failure(Status::Code::kInvalidArgument, what + ": a C field needs a width from 1 to 65535");
  // Decimals need room for the point and one digit before it: width 5 allows 3 decimals (3 + 2 =
  // 5) but not 4 (4 + 2 = 6).
  if ((type == 'N' || type == 'F') && (width == 0 || width > 20 || (def.decimals > 0 && def.decimals + 2 > width)))
    return failure(Status::Code::kInvalidArgument,
                   what + ": a numeric field needs a width from 1 to 20 and decimals below the width minus 1");
  if (def.decimals && type != 'N' && type != 'F')
    return failure(Status::Code::kInvalidArgument, what + ": decimals are for N and F fields only");
  // The name is stored in upper case, which lets the duplicate check in CreateTable use plain
  // equality.
  out = db::field(upper(def.name), type, width, def.decimals);
  return Status();
}

// Puts the memo settings of a creation in place for its length.
class MemoSettingsFor {
 public:
  // All memo settings are copied in the initializer, before the body changes them, and the
  // destructor puts the whole copy back.
  explicit MemoSettingsFor(const CreateOptions& o) : saved_(memo::settings()) {
    memo::Settings& s = memo::settings();
    s.createFormat = o.memo_format == MemoFormat::kDbt   ? memo::Format::kDbt
                     : o.memo_format == MemoFormat::kFpt ? memo::Format::kFpt
                                                         : memo::Format::kObt;
    // A block size of 0 keeps the one currently set.
    if (o.memo_block_size) s.blockSize = o.memo_block_size;
  }
  ~MemoSettingsFor() { memo::settings() = saved_; }

 private:
  memo::Settings saved_;
};

}  // namespace

Status Engine::CreateTable(std::string_view path, const Schema& schema, const CreateOptions& options,
                           std::unique_ptr<Table>* table) {
  // The caller may pass no table pointer; the file is then created and closed again at the end.
  if (table) table->reset();
  Call call(rep_.get());
  const std::string shown(path);
  const std::string driver = options.driver.empty() ? rep_->settings.defaultDriver : upper(options.driver);
  if (!rdd::isRegistered(driver)) return failure(Status::Code::kNotSupported, "no driver " + driver + " in this build");
  // A negative value takes the engine's code page, while 0 asks for none: -1 under an engine set
  // to 1252 gives 1252.
  const int codePage = options.code_page < 0 ? rep_->options.code_page : options.code_page;
  if (codePage != 0 && byteOfCodePage(codePage) == 0)
    return failure(Status::Code::kInvalidArgument,
                   "code page " + std::to_string(codePage) + " is not one of " + knownCodePages());
  if (options.memo_block_size && (options.memo_block_size < memo::kMinBlockSize || options.memo_block_size > memo::kMaxBlockSize))
    return failure(Status::Code::kInvalidArgument, "memo block size " + std::to_string(options.memo_block_size) +
                                                       " is outside 16 to 1024");
  if (schema.size() == 0) return failure(Status::Code::kInvalidArgument, "creating " + shown + ": the schema has no field");
  std::vector<FieldInfo> fields;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    FieldInfo f;
    if (Status s = hostField(schema.field(i), f); !s.ok())
      return failure(s.code(), "creating " + shown + ": " + std::string(s.message()));
    // All definitions are checked before any file is touched. As hostField raised the names,
    // "City" and "CITY" count as the same field.
    for (const FieldInfo& g : fields)
      if (g.name == f.name) return failure(Status::Code::kInvalidArgument, "creating " + shown + ": field " + f.name + " given twice");
    fields.push_back(f);
  }
  const std::string file = inFolder(rep_->settings, path);
  if (fileio::exists(file)) {
    if (!options.replace)
      return Status(Status::Code::kInvalidArgument, "creating " + shown + ": the table exists", "ORB", 0, EEXIST);
    // The old table's structural index would describe records that are gone.
    const PathParts p = splitPath(file);
    // Both spellings are tried because a file system may tell them apart. An index that cannot be
    // removed stops the creation before the old table is overwritten.
    for (const char* ext : {".OBX", ".obx"}) {
      const std::string index = p.drive + p.dir + p.name + ext;
      if (fileio::exists(index) && !fileio::remove(index))
        return failure(Status::Code::kIOError, "creating " + shown + ": cannot remove " + index);
    }
  }
  areas::select(0);
  if (areas::currentNumber() == 0 || areas::get(areas::currentNumber()))
    return failure(Status::Code::kFailed, "creating " + shown + ": every work area is in use");
  ErrCode rc;
  {
    // The inner block ends the memo settings right after the create, before the enciphering step
    // runs.
    MemoSettingsFor memoSettings(options);
    rc = db::createTable(file, fields, driver, true, freeAlias(path));
  }
  if (rc != 0 || !db::used()) return call.result(rc ? rc : kFailure, "creating " + shown, Status::Code::kIOError);
  if (codePage) {
    WorkArea* a = db::currentWorkArea();
    // Marked before adoptCurrentArea, which reads this byte when its options name no code page.
    // The dirty flag tells the area that its header in memory has changed.
    a->header[kHdrLanguageDriver] = byteOfCodePage(codePage);
    a->headerDirty = 1;
  }
  auto rep = std::make_unique<Table::Rep>();
  if (Status s = adoptCurrentArea(rep_.get(), TableOptions(), *rep); !s.ok()) {
    (void)db::closeArea();
    return s;
  }
  if (!options.password.empty()) {
    // An empty table: enciphering it is only the change of its form.
    driver::RecordForm to;
    to.enciphered = true;
    to.key = crypt::deriveKey(options.password);
    WorkArea* a = db::currentWorkArea();
    const ErrCode rc = driver::convertTable(a, driver::areaRecordForm(a), to);
    std::memset(to.key.data(), 0, to.key.size());
    if (rc != 0) {
      Status s = call.result(rc, "enciphering " + rep->name);
      // adoptCurrentArea has registered this rep, and returning destroys it, so it has to be
      // unregistered first.
      unregisterTable(rep.get());
      (void)db::closeArea();
      return s;
    }
  }
  if (!table) {
    unregisterTable(rep.get());
    // Closing is part of the creation here, so its result becomes the answer of the whole call.
    return call.result(db::closeArea(), "closing " + rep->name);
  }
  rep_->tables.push_back(rep.get());
  Table::Rep* raw = rep.get();
  table->reset(new Table(std::move(rep)));
  raw->self = table->get();
  return Status();
}

}  // namespace orb

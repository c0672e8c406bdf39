// The one door to the operating system's files and byte-range locks.
//
// Handles are small integers as DOS gives them (-1 = invalid). Open modes are
// the DOS bit patterns the drivers pass; sharing between processes is
// emulated with an open-file-description lock on a region beyond the 32-bit
// offset range (4 GiB), so the driver's own lock regions never meet it:
//
//   sharing bits (mode & 0x70)      sharing lock taken at open
//   0x40 deny none (shared)         read lock   (coexists with other shared opens)
//   0x00 compatibility, 0x10 deny   write lock  (refused while any other handle
//        read/write, 0x20, 0x30                  has the file open, and blocks them)
//
// A refused open fails with DOS error 32 (sharing violation). Byte-range locks
// use open-file-description locks too, so two handles on one file exclude
// each other even inside one process, as two DOS handles do. Every file is
// opened read-write underneath when the file system allows it, so that a
// handle opened read-only can still take exclusive locks; writes through a
// read-only handle are refused with DOS error 5.
//
// Failures set the last DOS error: 2 file not found, 3 path not found, 4 too
// many open files, 5 access denied, 6 invalid handle, 12 invalid access code,
// 32 sharing violation, 33 lock violation, 39 disk full, 223 file size limit
// exceeded, 224 a name that matches more than one file. Successful calls leave it alone.
//
// Names may use backslashes or '/' between directories. create() takes the sharing
// lock before it cuts an existing file, so a refused create never destroys
// the file another process holds. rename() refuses (error 5) when the target
// exists, as DOS does. Like the rest of the host, none of this is safe to
// call from two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orb::fileio {

using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

// DOS open mode bits.
inline constexpr std::uint16_t kReadOnly = 0x0000;
inline constexpr std::uint16_t kWriteOnly = 0x0001;
inline constexpr std::uint16_t kReadWrite = 0x0002;
inline constexpr std::uint16_t kShareCompat = 0x0000;
inline constexpr std::uint16_t kShareDenyReadWrite = 0x0010;
inline constexpr std::uint16_t kShareDenyWrite = 0x0020;
inline constexpr std::uint16_t kShareDenyRead = 0x0030;
inline constexpr std::uint16_t kShareDenyNone = 0x0040;
inline constexpr std::uint16_t kNoInherit = 0x0080;
inline constexpr std::uint16_t kCreate = 0x0100;     // create or truncate
inline constexpr std::uint16_t kPathSearch = 0x1000; // apply default extension and search path

// DOS error codes kept as the last DOS error.
inline constexpr std::uint16_t kErrInvalidFunction = 1;
inline constexpr std::uint16_t kErrFileNotFound = 2;
inline constexpr std::uint16_t kErrPathNotFound = 3;
inline constexpr std::uint16_t kErrTooManyOpen = 4;
inline constexpr std::uint16_t kErrAccessDenied = 5;
inline constexpr std::uint16_t kErrInvalidHandle = 6;
inline constexpr std::uint16_t kErrInvalidAccess = 12;  // access bits 3 in an open mode
inline constexpr std::uint16_t kErrWriteFault = 29;     // EIO
inline constexpr std::uint16_t kErrSharingViolation = 32;
inline constexpr std::uint16_t kErrLockViolation = 33;
inline constexpr std::uint16_t kErrDiskFull = 39;       // ENOSPC, EDQUOT
inline constexpr std::uint16_t kErrFileTooLarge = 223;  // EFBIG: past the process's file-size limit
inline constexpr std::uint16_t kErrAmbiguousName = 224; // the name matches two files but for letter case

enum class Whence { kStart = 0, kCurrent = 1, kEnd = 2 };

std::uint16_t lastDosError();
void setLastDosError(std::uint16_t code);

// Fault injection for tests: when set, the hook is asked before every write,
// cut, space reservation, commit, rename, replace, replaceWith and link that
// reaches the operating system (rename, replace and link with
// kInvalidHandle, replaceWith with its handle), and a non-zero
// answer (an errno value) makes that call fail as if the system had refused
// it. Null removes it.
enum class FaultPoint { kWrite, kCommit, kRename };
using FaultHook = int (*)(FaultPoint point, Handle h);
void setFaultHook(FaultHook hook);

// Builds the name a file is opened under: appends `defaultExt` (".DBF") when
// the base name has no extension. With kPathSearch and a name without a
// directory, open() looks in the DEFAULT directory, then in each PATH entry
// (host settings); create() puts the file in the DEFAULT directory. When no
// file of the exact name exists, a case-insensitive match in the same
// directory is accepted (tables made on case-insensitive systems); when
// two or more files match that way (CASE.DBF and case.dbf for case.DBF)
// the name is ambiguous: open() and create() refuse it with error 224 and
// give the matching names, "A and B", in `foundName`.
std::string applyDefaultExtension(std::string_view name, std::string_view defaultExt);

// Opens an existing file. On success `foundName` (when given) receives the
// full path it was found under. Returns kInvalidHandle on failure.
Handle open(std::string_view name, std::string_view defaultExt, std::uint16_t mode,
            std::string* foundName = nullptr);
// Creates (or truncates) a file; mode includes kCreate.
Handle create(std::string_view name, std::string_view defaultExt, std::uint16_t mode,
              std::string* foundName = nullptr);

// The path of the file a name reaches, its links followed (resolved once,
// by the caller that rewrites it); the name made absolute when it names no
// file.
std::string resolvedPath(std::string_view name);

// Creates the temporary file of a rewrite that will take the place of
// `target` (through replaceWith, or replace by name): named as `temp`'s base
// name, in the folder of the file `target` leads to (links followed once:
// the rewrite replaces that file, never the link). When the target exists
// the new file has its permission bits from its first byte (given to the
// creating open, so its content is never readable by more than the
// target's), and its owner and group where the process may give them. A
// stale file of that name is removed first (refused, error 32, while
// another handle holds it); no link in its place is followed. `tempPath`
// receives the full path it was made under. mode: access and sharing bits,
// as for create().
Handle createReplacement(std::string_view temp, std::string_view target, std::uint16_t mode,
                         std::string* tempPath = nullptr);

// Makes the file `name` afresh (as it is named: no folder change) with the
// permission bits, owner and group of the file `model` when that exists, as
// createReplacement does: for a file that another layer then opens and
// cuts by name (creating over an existing file keeps what it was made with).
Handle createLike(std::string_view name, std::string_view model, std::uint16_t mode);

// Returns bytes transferred, or -1 on failure (last DOS error set).
// A write of 0 bytes cuts the file at the current position.
std::int64_t read(Handle h, void* buffer, std::uint32_t count);
std::int64_t write(Handle h, const void* buffer, std::uint32_t count);
// Positioned forms; they leave the current position alone. A positioned
// write of 0 bytes writes nothing (use truncate() to cut).
std::int64_t readAt(Handle h, std::uint64_t offset, void* buffer, std::uint32_t count);
std::int64_t writeAt(Handle h, std::uint64_t offset, const void* buffer, std::uint32_t count);
// Returns the new position, or -1.
std::int64_t seek(Handle h, std::int64_t offset, Whence whence);
// Cuts or extends the file to `length`.
bool truncate(Handle h, std::uint64_t length);
// Makes what was written through `h` durable (fdatasync). A handle through
// which nothing was written, cut or created since its last commit has
// nothing to make durable: true at once, without a sync.
bool commit(Handle h);
// Makes sure the file system has room for bytes `from` to `to` of the file
// without changing its size, so that a later write-back of cached blocks
// cannot run out of space. True when reserved or when the file system does
// not reserve space ahead; room past the process's file-size limit is
// refused (error 223, file size limit exceeded), as no write could use it.
bool reserve(Handle h, std::uint64_t from, std::uint64_t to);
bool close(Handle h);
// File length without moving the position, or -1.
std::int64_t size(Handle h);
// A read-only view of the file's first `length` bytes (at most its size):
// what reads would give, writes through any handle included. Null when the
// file cannot be viewed. Bytes of the view past a cut of the file must not
// be touched; unmapView ends the view.
const std::uint8_t* mapView(Handle h, std::uint64_t length);
void unmapView(const std::uint8_t* view, std::uint64_t length);

bool remove(std::string_view name);
bool rename(std::string_view from, std::string_view to);
// Puts `from` in the place of `to` in one step (an existing `to` is
// replaced, never missing in between, and its permissions stay; when `to`
// is a link the file it leads to is replaced): a rebuilt file takes over
// its name.
bool replace(std::string_view from, std::string_view to);
// Gives the file `from` a second name `to` (refused, error 5, when `to`
// exists): the file stays reachable under `to` after `from` is replaced.
bool link(std::string_view from, std::string_view to);
bool exists(std::string_view name);
// Moves the file open as h over the file `to` (which may exist) in one
// atomic step, then makes the directory entry durable: a crash leaves
// either the old file or the new one under that name, never neither. h
// stays open and then names `to`; the replaced file's permissions stay.
// A link `to` is not replaced: the file it leads to is (for a handle made
// by createReplacement for `to`, the file it was resolved to then).
bool replaceWith(Handle h, std::string_view to);

// Byte-range locks on 32-bit offsets and lengths. lock() is a single attempt:
// true when granted, false when refused (last DOS error 33) or on a bad
// handle (6). Locks vanish when the handle closes. A length of 0 locks
// nothing and succeeds; a range reaching past 4 GiB is cut there, so it
// never meets the sharing region.
bool lock(Handle h, std::uint32_t offset, std::uint32_t length);
bool unlock(Handle h, std::uint32_t offset, std::uint32_t length);

// Called by close() before the descriptor goes away, so that caches write
// back and forget the handle's blocks before the number can be reused.
using CloseHook = void (*)(void* context, Handle h);
void addCloseHook(CloseHook hook, void* context);
void removeCloseHook(CloseHook hook, void* context);

// Full path of an open handle ("" when invalid).
std::string handleName(Handle h);
bool isReadOnly(Handle h);

// Whether the process's standard error is a terminal (progress displays).
bool stderrIsTerminal();

// The value of an environment variable of the process ("" when unset).
std::string environment(std::string_view name);

}  // namespace orb::fileio

// DOS-style file handles over POSIX descriptors.
//
// A handle is the descriptor number itself; the table below remembers what
// DOS would know about it (access asked for, full name). Every lock here is an
// open-file-description lock (F_OFD_SETLK): it belongs to the open file, not
// to the process, so two opens inside one process exclude each other, and
// it goes away when the handle is closed. A process that forks shares its open
// files' descriptions with the child; processes that must exclude each other
// open the file themselves.
//
// Lock regions taken here (all other regions belong to the drivers):
//
//   offset 4 GiB, length 1   sharing lock: read lock for deny-none opens,
//                            write lock for every other sharing mode
#include "host/io/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/core/settings.h"

namespace orb::fileio {

namespace {

constexpr off_t kShareRegion = off_t{1} << 32;

struct Entry {
  bool used = false;
  bool readOnly = false;   // DOS access 0: writes refused
  bool writeOnly = false;  // DOS access 1: reads refused
  bool written = false;    // a write or cut reached the file since its last commit
  std::string path;
  // A file made by createReplacement: the name its target was given by and
  // the path that name resolved to (the file replaceWith moves it over).
  std::string replacesGiven, replaces;
};

std::vector<Entry> gHandles;
std::uint16_t gLastError = 0;
std::vector<std::pair<CloseHook, void*>> gCloseHooks;
std::uint16_t dosErrorFor(int err) {
  switch (err) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case EAGAIN: return kErrLockViolation;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EFBIG: return kErrFileTooLarge;
    case EIO: return kErrWriteFault;
    default: return kErrInvalidFunction;
  }
}

void failWith(int err) { gLastError = dosErrorFor(err); }

FaultHook gFaultHook = nullptr;

// True (and the last DOS error set) when the test hook refuses the call.
bool injectedFault(FaultPoint point, Handle h) {
  if (!gFaultHook) return false;
  const int err = gFaultHook(point, h);
  if (err == 0) return false;
  failWith(err);
  return true;
}

Entry* entryFor(Handle h) {
  if (h < 0 || static_cast<std::size_t>(h) >= gHandles.size() || !gHandles[h].used) {
    gLastError = kErrInvalidHandle;
    return nullptr;
  }
  return &gHandles[h];
}

// The entry of a handle that may be written, or null with the error set:
// invalid, opened read-only, or refused by the test hook.
Entry* writable(Handle h) {
  Entry* e = entryFor(h);
  if (!e) return nullptr;
  if (e->readOnly) {
    gLastError = kErrAccessDenied;
    return nullptr;
  }
  return injectedFault(FaultPoint::kWrite, h) ? nullptr : e;
}

std::string hostPath(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The existing file `path` names: itself, or else a directory entry of the
// same directory that differs only in letter case. Empty when neither exists.
// `others`, when given, receives the further entries that match but for
// letter case, also beside an exact match (then no one of them is surely
// the file meant: the driver upper-cases the names it builds, so an exact
// match is no proof that the user meant that file).
std::string matchExisting(const std::string& path, std::vector<std::string>* others = nullptr) {
  const bool exact = pathExists(path);
  if (exact && !others) return path;
  std::string dir = parentOf(path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return exact ? path : std::string();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return exact ? path : std::string();
  std::string found = exact ? path : std::string();
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, base.c_str()) != 0) continue;
    std::string name = slash == std::string::npos ? std::string(e->d_name) : joinPath(dir, e->d_name);
    if (exact && name == path) continue;
    if (found.empty()) found = std::move(name);
    else if (others) others->push_back(std::move(name));
    else break;
  }
  ::closedir(d);
  return found;
}

// Where a name is looked for: with path handling and no directory in the
// name, the DEFAULT directory and then each PATH entry; else the name alone.
std::vector<std::string> candidates(const std::string& name, std::uint16_t mode) {
  if (!(mode & kPathSearch) || name.find('/') != std::string::npos) return {name};
  std::vector<std::string> out{joinPath(hostPath(settings().defaultDir), name)};
  const std::string& path = settings().path;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(";,", start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    dir.erase(0, dir.find_first_not_of(' '));
    while (!dir.empty() && dir.back() == ' ') dir.pop_back();
    if (!dir.empty()) out.push_back(joinPath(hostPath(dir), name));
    start = end + 1;
  }
  return out;
}

bool ofdLock(int fd, short type, off_t start, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  fl.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

std::string fullPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

// Opens (or with `create` creates or cuts) the file at path. `fresh`: the
// file must not exist yet (it is made with `permissions` from its first
// byte, and no link in its place is followed).
Handle openPath(const std::string& path, std::uint16_t mode, bool create, bool fresh = false,
                mode_t permissions = 0666) {
  unsigned access = mode & 0x3;
  if (access == 3) {
    gLastError = kErrInvalidAccess;
    return kInvalidHandle;
  }
  int extra = (mode & kNoInherit) ? O_CLOEXEC : 0;
  if (create) extra |= O_CREAT;
  if (fresh) extra |= O_CREAT | O_EXCL;
  // A shared read-only open opens the file read-only: it holds read locks
  // only, which keep writers' exclusive locks off their regions and let
  // readers share them. Other opens are read-write, so that they can hold
  // every lock kind (an exclusive open's share lock among them), falling
  // back to what the file allows.
  const bool readOnly = access == 0 && !create && (mode & 0x70) == kShareDenyNone;
  int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | extra, permissions);
  if (fd < 0 && !create && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM) && access != 2)
    fd = ::open(path.c_str(), (access == 0 ? O_RDONLY : O_WRONLY) | extra);
  if (fd < 0) {
    failWith(errno);
    return kInvalidHandle;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    gLastError = kErrAccessDenied;
    return kInvalidHandle;
  }
  bool shared = (mode & 0x70) == kShareDenyNone;
  // A descriptor that could only be opened read-only (or write-only) cannot
  // hold every lock kind: an exclusive open then settles for a read lock,
  // which still refuses exclusive opens elsewhere; without any usable lock
  // kind the open goes ahead unguarded.
  bool granted = ofdLock(fd, shared ? F_RDLCK : F_WRLCK, kShareRegion, 1);
  if (!granted && errno == EBADF)
    granted = shared || ofdLock(fd, F_RDLCK, kShareRegion, 1) || errno == EBADF;
  if (!granted) {
    int err = errno;
    ::close(fd);
    gLastError = (err == EAGAIN || err == EACCES) ? kErrSharingViolation : dosErrorFor(err);
    return kInvalidHandle;
  }
  if (create && !fresh && ::ftruncate(fd, 0) != 0) {
    failWith(errno);
    ::close(fd);
    return kInvalidHandle;
  }
  if (static_cast<std::size_t>(fd) >= gHandles.size()) gHandles.resize(fd + 1);
  Entry& e = gHandles[fd];
  e.used = true;
  e.readOnly = access == 0;
  e.writeOnly = access == 1;
  e.written = create;  // made or emptied: a change to make durable
  e.path = fullPath(path);
  e.replacesGiven.clear();
  e.replaces.clear();
  return fd;
}

// A name that matches two or more files only by ignoring letter case names
// none of them: refused (error 224), `foundName` getting the names found.
bool refuseAmbiguous(const std::string& match, std::vector<std::string>& others, std::string* foundName) {
  if (others.empty()) return false;
  std::vector<std::string> names{match};
  names.insert(names.end(), others.begin(), others.end());
  std::sort(names.begin(), names.end());
  if (foundName) {
    foundName->clear();
    for (std::size_t i = 0; i < names.size(); ++i)
      *foundName += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + fullPath(names[i]);
  }
  gLastError = kErrAmbiguousName;
  return true;
}

void notFound(const std::string& firstCandidate) {
  gLastError = pathExists(parentOf(firstCandidate)) ? kErrFileNotFound : kErrPathNotFound;
}

}  // namespace

std::uint16_t lastDosError() { return gLastError; }
void setLastDosError(std::uint16_t code) { gLastError = code; }

void setFaultHook(FaultHook hook) { gFaultHook = hook; }

std::string applyDefaultExtension(std::string_view name, std::string_view defaultExt) {
  std::string s(name);
  std::size_t sep = s.find_last_of("/\\");
  std::size_t baseStart = sep == std::string::npos ? 0 : sep + 1;
  if (baseStart == s.size()) return s;
  if (s.back() == '.') {  // "NAME." asks for no extension at all
    s.pop_back();
    return s;
  }
  if (s.find('.', baseStart) != std::string::npos) return s;
  if (!defaultExt.empty() && defaultExt.front() != '.') s += '.';
  s += defaultExt;
  return s;
}

Handle open(std::string_view name, std::string_view defaultExt, std::uint16_t mode,
            std::string* foundName) {
  std::string file = hostPath(applyDefaultExtension(name, defaultExt));
  std::vector<std::string> places = candidates(file, mode);
  for (const std::string& place : places) {
    std::vector<std::string> others;
    std::string match = matchExisting(place, &others);
    if (match.empty()) continue;
    if (refuseAmbiguous(match, others, foundName)) return kInvalidHandle;
    Handle h = openPath(match, mode, false);
    if (h != kInvalidHandle && foundName) *foundName = gHandles[h].path;
    return h;
  }
  notFound(places.front());
  return kInvalidHandle;
}

Handle create(std::string_view name, std::string_view defaultExt, std::uint16_t mode,
              std::string* foundName) {
  std::string file = hostPath(applyDefaultExtension(name, defaultExt));
  std::string place = candidates(file, mode).front();
  std::vector<std::string> others;
  std::string match = matchExisting(place, &others);
  if (refuseAmbiguous(match, others, foundName)) return kInvalidHandle;
  Handle h = openPath(match.empty() ? place : match, mode, true);
  if (h == kInvalidHandle && gLastError == kErrFileNotFound) gLastError = kErrPathNotFound;
  if (h != kInvalidHandle && foundName) *foundName = gHandles[h].path;
  return h;
}

std::string resolvedPath(std::string_view name) {
  const std::string given = hostPath(name);
  const std::string path = matchExisting(given);
  if (path.empty()) return fullPath(given);
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return fullPath(path);
  std::string out(real);
  std::free(real);
  return out;
}

namespace {

// Makes the file at `path` afresh with the permissions, owner and group of
// the file `dst` (when it exists); see createReplacement.
Handle createWithAccessOf(const std::string& path, const std::string& dst, std::uint16_t mode) {
  struct stat st;
  const bool have = ::stat(dst.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A temporary file of that name left by an earlier run goes first, unless
  // another handle holds it; whatever stands there (a link included) is
  // never written through.
  if (struct stat old; ::lstat(path.c_str(), &old) == 0) {
    Handle held = kInvalidHandle;
    if (S_ISREG(old.st_mode)) {
      held = openPath(path, kReadWrite | kShareDenyReadWrite | kNoInherit, false);
      if (held == kInvalidHandle && gLastError == kErrSharingViolation) return kInvalidHandle;
    }
    const bool gone = ::unlink(path.c_str()) == 0;
    const int err = errno;
    if (held != kInvalidHandle) (void)close(held);
    if (!gone) {
      failWith(err);
      return kInvalidHandle;
    }
  }
  // The target's permission bits from the first byte (the umask may narrow
  // them; they are widened back to the target's below, never past it).
  const Handle h = openPath(path, mode, true, true, have ? (st.st_mode & 0777) : 0666);
  if (h == kInvalidHandle) return h;
  if (have) {
    // Owner and group as the target's, where the process may give them.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(h, st.st_uid, st.st_gid) != 0)
      (void)::fchown(h, static_cast<uid_t>(-1), st.st_gid);
    (void)::fchmod(h, st.st_mode & 07777);
  }
  return h;
}

}  // namespace

Handle createReplacement(std::string_view temp, std::string_view target, std::uint16_t mode, std::string* tempPath) {
  const std::string dst = resolvedPath(target);
  const std::string base = hostPath(temp).substr(hostPath(temp).rfind('/') + 1);
  const Handle h = createWithAccessOf(joinPath(parentOf(dst), base), dst, mode);
  if (h == kInvalidHandle) return h;
  gHandles[h].replacesGiven = hostPath(target);
  gHandles[h].replaces = dst;
  if (tempPath) *tempPath = gHandles[h].path;
  return h;
}

Handle createLike(std::string_view name, std::string_view model, std::uint16_t mode) {
  return createWithAccessOf(hostPath(name), resolvedPath(model), mode);
}

std::int64_t readAt(Handle h, std::uint64_t offset, void* buffer, std::uint32_t count) {
  Entry* e = entryFor(h);
  if (!e) return -1;
  if (e->writeOnly) {
    gLastError = kErrAccessDenied;
    return -1;
  }
  auto* p = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(h, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failWith(errno);
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

std::int64_t writeAt(Handle h, std::uint64_t offset, const void* buffer, std::uint32_t count) {
  Entry* e = entryFor(h);
  if (!e) return -1;
  if (e->readOnly) {
    gLastError = kErrAccessDenied;
    return -1;
  }
  if (count > 0 && injectedFault(FaultPoint::kWrite, h)) return -1;
  if (count > 0) e->written = true;
  const auto* p = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(h, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failWith(n < 0 ? errno : ENOSPC);
      return done ? static_cast<std::int64_t>(done) : -1;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

std::int64_t read(Handle h, void* buffer, std::uint32_t count) {
  Entry* e = entryFor(h);
  if (!e) return -1;
  if (e->writeOnly) {
    gLastError = kErrAccessDenied;
    return -1;
  }
  auto* p = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(h, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failWith(errno);
      return done ? static_cast<std::int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

std::int64_t write(Handle h, const void* buffer, std::uint32_t count) {
  Entry* e = entryFor(h);
  if (!e) return -1;
  if (e->readOnly) {
    gLastError = kErrAccessDenied;
    return -1;
  }
  if (count == 0) {
    off_t pos = ::lseek(h, 0, SEEK_CUR);
    if (pos < 0) {
      failWith(errno);
      return -1;
    }
    return truncate(h, static_cast<std::uint64_t>(pos)) ? 0 : -1;
  }
  if (injectedFault(FaultPoint::kWrite, h)) return -1;
  e->written = true;
  const auto* p = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(h, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failWith(n < 0 ? errno : ENOSPC);
      return done ? static_cast<std::int64_t>(done) : -1;
    }
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

std::int64_t seek(Handle h, std::int64_t offset, Whence whence) {
  if (!entryFor(h)) return -1;
  int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(h, static_cast<off_t>(offset), how);
  if (pos < 0) {
    failWith(errno);
    return -1;
  }
  return pos;
}

bool truncate(Handle h, std::uint64_t length) {
  Entry* e = writable(h);
  if (!e) return false;
  e->written = true;
  int rc;
  do {
    rc = ::ftruncate(h, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) failWith(errno);
  return rc == 0;
}

bool commit(Handle h) {
  Entry* e = entryFor(h);
  if (!e) return false;
  // Nothing written through this handle since its last commit: there is
  // nothing of ours to make durable (a sync costs milliseconds), and
  // nothing reaches the system.
  if (!e->written) return true;
  if (injectedFault(FaultPoint::kCommit, h)) return false;
  if (::fdatasync(h) != 0 && errno != EINVAL && errno != EROFS) {
    failWith(errno);
    return false;
  }
  e->written = false;
  return true;
}

bool reserve(Handle h, std::uint64_t from, std::uint64_t to) {
  if (!writable(h)) return false;
  if (to <= from) return true;
  // Room past the process's file-size limit is room no write can use: the
  // reservation would pass where the write-back later fails.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && to > limit.rlim_cur) {
    failWith(EFBIG);
    return false;
  }
  int rc;
  do {
    rc = ::fallocate(h, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return true;
  failWith(errno);
  return false;
}

bool close(Handle h) {
  if (!entryFor(h)) return false;
  for (auto [hook, context] : std::vector(gCloseHooks)) hook(context, h);
  gHandles[h] = Entry{};
  if (::close(h) != 0 && errno != EINTR) {
    failWith(errno);
    return false;
  }
  return true;
}

std::int64_t size(Handle h) {
  if (!entryFor(h)) return -1;
  struct stat st;
  if (::fstat(h, &st) != 0) {
    failWith(errno);
    return -1;
  }
  return st.st_size;
}

const std::uint8_t* mapView(Handle h, std::uint64_t length) {
  Entry* e = entryFor(h);
  if (!e || e->writeOnly || length == 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, h, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
}

void unmapView(const std::uint8_t* view, std::uint64_t length) {
  if (view) (void)::munmap(const_cast<std::uint8_t*>(view), static_cast<std::size_t>(length));
}

bool remove(std::string_view name) {
  std::string path = hostPath(name);
  std::string match = matchExisting(path);
  if (match.empty()) {
    notFound(path);
    return false;
  }
  if (::unlink(match.c_str()) != 0) {
    failWith(errno);
    return false;
  }
  return true;
}

namespace {
// The paths of an existing `from` and a `to` that must not exist yet, or
// false with the error set (file not found; access denied, as DOS refuses).
bool freshTarget(std::string_view from, std::string_view to, std::string& src, std::string& dst) {
  if (injectedFault(FaultPoint::kRename, kInvalidHandle)) return false;
  src = matchExisting(hostPath(from));
  if (src.empty()) {
    notFound(hostPath(from));
    return false;
  }
  dst = hostPath(to);
  if (!matchExisting(dst).empty()) {
    gLastError = kErrAccessDenied;
    return false;
  }
  return true;
}
}  // namespace

bool rename(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (!freshTarget(from, to, src, dst)) return false;
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    failWith(errno == ENOENT ? ENOTDIR : errno);
    return false;
  }
  return true;
}

namespace {

// Renames the existing file `src` over `to` (which may exist: the replaced
// file's permissions stay; a link is not replaced, the file it leads to is).
// `resolved`: what `to` was resolved to before ("" resolves it now). The
// path it landed under, or "" with the error set.
std::string moveOver(const std::string& src, std::string_view to, const std::string& resolved = {}) {
  std::string dst = resolved.empty() ? matchExisting(hostPath(to)) : resolved;
  if (dst.empty()) {
    dst = hostPath(to);
  } else {
    if (resolved.empty()) dst = resolvedPath(dst);
    if (struct stat st; ::stat(dst.c_str(), &st) == 0) (void)::chmod(src.c_str(), st.st_mode & 07777);
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    failWith(errno == ENOENT ? ENOTDIR : errno);
    return "";
  }
  return dst;
}

}  // namespace

bool replace(std::string_view from, std::string_view to) {
  if (injectedFault(FaultPoint::kRename, kInvalidHandle)) return false;
  const std::string src = matchExisting(hostPath(from));
  if (src.empty()) {
    notFound(hostPath(from));
    return false;
  }
  return !moveOver(src, to).empty();
}

bool replaceWith(Handle h, std::string_view to) {
  Entry* e = entryFor(h);
  if (!e) return false;
  if (injectedFault(FaultPoint::kRename, h)) return false;
  const bool made = !e->replaces.empty() && (hostPath(to) == e->replacesGiven || hostPath(to) == e->replaces);
  const std::string dst = moveOver(e->path, to, made ? e->replaces : std::string());
  if (dst.empty()) return false;
  e->path = fullPath(dst);
  // The rename is durable once the directory holding the entry is.
  const int dir = ::open(parentOf(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool link(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (!freshTarget(from, to, src, dst)) return false;
  if (::link(src.c_str(), dst.c_str()) != 0) {
    failWith(errno == ENOENT ? ENOTDIR : errno);
    return false;
  }
  return true;
}

bool exists(std::string_view name) { return !matchExisting(hostPath(name)).empty(); }

bool lock(Handle h, std::uint32_t offset, std::uint32_t length) {
  if (!entryFor(h)) return false;
  if (length == 0) return true;
  std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{offset} + length, kShareRegion);
  off_t len = static_cast<off_t>(end - offset);
  if (ofdLock(h, F_WRLCK, offset, len)) return true;
  // A descriptor opened read-only underneath can hold only read locks; they
  // still keep every other handle's exclusive lock off the region.
  if (errno == EBADF && ofdLock(h, F_RDLCK, offset, len)) return true;
  gLastError = (errno == EAGAIN || errno == EACCES) ? kErrLockViolation : dosErrorFor(errno);
  return false;
}

bool unlock(Handle h, std::uint32_t offset, std::uint32_t length) {
  if (!entryFor(h)) return false;
  if (length == 0) return true;
  std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{offset} + length, kShareRegion);
  if (!ofdLock(h, F_UNLCK, offset, static_cast<off_t>(end - offset))) {
    failWith(errno);
    return false;
  }
  return true;
}

void addCloseHook(CloseHook hook, void* context) { gCloseHooks.emplace_back(hook, context); }

void removeCloseHook(CloseHook hook, void* context) {
  std::erase(gCloseHooks, std::pair<CloseHook, void*>(hook, context));
}

std::string handleName(Handle h) {
  if (h < 0 || static_cast<std::size_t>(h) >= gHandles.size() || !gHandles[h].used) return {};
  return gHandles[h].path;
}

bool isReadOnly(Handle h) {
  Entry* e = entryFor(h);
  return e && e->readOnly;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace orb::fileio

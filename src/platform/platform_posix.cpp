// POSIX implementation of platform.h.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::platform {
namespace {

// Maps errno as it stands at the call, so it has to run right after the failing system call,
// before anything else (close included) can overwrite errno.
int LastError() { return FromErrno(errno); }

// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFiletimeEpochSeconds = 11644473600ULL;

}  // namespace

// The output is set to kInvalidHandle before anything can fail, so on error it never holds a stale
// value. O_CLOEXEC keeps the descriptor out of programs this process starts.
int OpenReadOnly(const std::filesystem::path& path, Handle* handle) {
  *handle = kInvalidHandle;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  *handle = fd;
  return kOk;
}

// mode applies only when the file is created. truncate empties an existing file, and no_follow
// makes open fail with ELOOP when the last path component is a symbolic link.
int OpenForWrite(const std::filesystem::path& path, bool truncate, bool no_follow, unsigned mode,
                 Handle* handle) {
  *handle = kInvalidHandle;
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (truncate) flags |= O_TRUNC;
  if (no_follow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return LastError();
  struct stat st;
  // The check runs on the opened descriptor, not on the path, so what is tested is exactly what
  // would be written.
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    // Only ordinary files are ever written: never a device, a fifo or a folder.
    ::close(fd);
    return kErrAccessDenied;
  }
  *handle = fd;
  return kOk;
}

// Negative handles are ignored, and a failing close is not reported.
void Close(Handle handle) {
  if (handle >= 0) ::close(handle);
}

int Seek(Handle handle, uint64_t offset) {
  // off_t is signed, so an offset above INT64_MAX would turn negative in the cast; it is refused
  // before lseek sees it.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidParameter;
  if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
  return kOk;
}

int Tell(Handle handle, uint64_t* offset) {
  // Seeking by 0 from SEEK_CUR moves nothing and returns the current position.
  off_t pos = ::lseek(handle, 0, SEEK_CUR);
  if (pos < 0) return LastError();
  *offset = static_cast<uint64_t>(pos);
  return kOk;
}

// One read only. A signal before any byte causes a retry, but a short count, and 0 at end of file,
// go back as done; a caller needing every byte must loop.
int Read(Handle handle, void* buffer, size_t count, size_t* done) {
  *done = 0;
  for (;;) {
    ssize_t n = ::read(handle, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    *done = static_cast<size_t>(n);
    return kOk;
  }
}

// Like Read: it retries only on EINTR and may report fewer than count bytes written. WriteAll is
// the loop that finishes the job.
int Write(Handle handle, const void* buffer, size_t count, size_t* done) {
  *done = 0;
  for (;;) {
    ssize_t n = ::write(handle, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    *done = static_cast<size_t>(n);
    return kOk;
  }
}

// pread reads at the given offset and leaves the handle's file position unchanged, so it can be
// mixed with Seek and Read. Offsets above INT64_MAX are refused as in Seek.
int ReadAt(Handle handle, void* buffer, size_t count, uint64_t offset, size_t* done) {
  *done = 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidParameter;
  for (;;) {
    ssize_t n = ::pread(handle, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    *done = static_cast<size_t>(n);
    return kOk;
  }
}

// The pwrite counterpart of ReadAt, with the same offset limit, the same EINTR retry and a
// possibly short count.
int WriteAt(Handle handle, const void* buffer, size_t count, uint64_t offset, size_t* done) {
  *done = 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidParameter;
  for (;;) {
    ssize_t n = ::pwrite(handle, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    *done = static_cast<size_t>(n);
    return kOk;
  }
}

int CopyRange(Handle in, uint64_t in_offset, Handle out, size_t count, size_t* copied) {
  *copied = 0;
  if (in_offset > static_cast<uint64_t>(INT64_MAX)) return kErrInvalidParameter;
  // copy_file_range advances this local copy of the offset, not the input handle's position. The
  // output passes nullptr, so it writes at out's current position and moves it.
  loff_t off = static_cast<loff_t>(in_offset);
  for (;;) {
    ssize_t n = ::copy_file_range(in, &off, out, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // These errnos mean the kernel copy cannot serve this pair of handles (no syscall, different
      // file systems, unsupported types). They are reported together as kErrNotSupported rather
      // than as an I/O failure.
      if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF) {
        return kErrNotSupported;
      }
      return LastError();
    }
    *copied = static_cast<size_t>(n);
    return kOk;
  }
}

// Repeats Write until every byte is out. For 10000 bytes, a first write of 4096 moves p 4096 on
// and leaves count 5904 for the next round.
int WriteAll(Handle handle, const void* buffer, size_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    size_t done = 0;
    int rc = Write(handle, p, count, &done);
    if (rc != kOk) return rc;
    // A write that accepts nothing without an error would loop forever, so it is taken as a full
    // destination.
    if (done == 0) return kErrDiskFull;
    p += done;
    count -= done;
  }
  return kOk;
}

int GetSize(Handle handle, uint64_t* size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return LastError();
  // For a block device fstat's st_size is not its length, so the length is asked of the device
  // with BLKGETSIZE64.
  if (S_ISBLK(st.st_mode)) return QueryBlockLength(handle, size);
  *size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

int Truncate(Handle handle, uint64_t size) {
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) return LastError();
  return kOk;
}

int SyncFile(Handle handle) {
  if (::fsync(handle) != 0) return LastError();
  return kOk;
}

// BLKSSZGET gives the logical sector size as an int, e.g. 512 or 4096.
int QueryBlockSectorSize(Handle handle, uint32_t* bytes_per_sector) {
  int ssz = 0;
  if (::ioctl(handle, BLKSSZGET, &ssz) != 0) return LastError();
  *bytes_per_sector = static_cast<uint32_t>(ssz);
  return kOk;
}

// BLKGETSIZE64 fills a 64-bit byte count, so large devices are not cut short.
int QueryBlockLength(Handle handle, uint64_t* bytes) {
  uint64_t len = 0;
  if (::ioctl(handle, BLKGETSIZE64, &len) != 0) return LastError();
  *bytes = len;
  return kOk;
}

// Geometry is only asked of block devices; image files get kErrNotSupported.
int QueryGeometry(Handle handle, Geometry* geometry) {
  if (!IsBlockDevice(handle)) return kErrNotSupported;
  struct hd_geometry geo {};
  // HDIO_GETGEO is used only when heads and sectors are nonzero. The cylinders are then recomputed
  // from the byte length, because hd_geometry's 16-bit cylinder field cannot hold large disks.
  if (::ioctl(handle, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
    geometry->heads = geo.heads;
    geometry->sectors_per_track = geo.sectors;
    uint64_t len = 0;
    if (QueryBlockLength(handle, &len) == kOk) {
      // Cylinders are counted as whole groups of heads times sectors of 512 bytes. With 255 heads,
      // 63 sectors and 8 GiB, 16777216 sectors / 16065 gives 1044.
      geometry->cylinders = len / 512 / (uint64_t{geo.heads} * geo.sectors);
    } else {
      geometry->cylinders = geo.cylinders;
    }
    return kOk;
  }
  // Without a usable HDIO_GETGEO, the common 255 heads and 63 sectors per track are assumed, and
  // only the cylinders follow from the length.
  uint64_t len = 0;
  int rc = QueryBlockLength(handle, &len);
  if (rc != kOk) return rc;
  geometry->heads = 255;
  geometry->sectors_per_track = 63;
  geometry->cylinders = len / 512 / (255 * 63);
  return kOk;
}

bool IsBlockDevice(Handle handle) {
  struct stat st;
  return ::fstat(handle, &st) == 0 && S_ISBLK(st.st_mode);
}

// Two handles name the same file when device and inode match, whatever path or link opened them;
// any fstat failure gives false.
bool SameFile(Handle a, Handle b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// stat follows symbolic links, so a link and its target compare equal; a missing path gives false.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow a final link, so a dangling symbolic link still exists here.
bool Exists(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int OpenFolder(const std::filesystem::path& path, Handle* folder) {
  *folder = kInvalidHandle;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  *folder = fd;
  return kOk;
}

// The name must be one entry of parent. Empty, ".", ".." or anything with '/' is refused, so the
// result lies directly under parent.
int OpenOrMakeFolderAt(Handle parent, const std::string& name, Handle* folder) {
  *folder = kInvalidHandle;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrInvalidParameter;
  }
  // O_NOFOLLOW with O_DIRECTORY refuses a symbolic link even when it points at a folder.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, name.c_str(), kFlags);
  // Only a missing entry is created. EEXIST from mkdirat means the folder appeared between the two
  // calls, and the second openat then opens it.
  if (fd < 0 && errno == ENOENT) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return LastError();
    fd = ::openat(parent, name.c_str(), kFlags);
  }
  if (fd < 0) {
    // A link (ELOOP, or ENOTDIR where the system says so for a link with O_DIRECTORY) or a file.
    return errno == ELOOP || errno == ENOTDIR || errno == EEXIST ? kErrFileExists : LastError();
  }
  *folder = fd;
  return kOk;
}

// O_EXCL with O_NOFOLLOW returns only a brand-new file; an existing file or link under the name
// gives kErrFileExists.
int CreateFileAt(Handle parent, const std::string& name, unsigned mode, Handle* file) {
  *file = kInvalidHandle;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrInvalidParameter;
  }
  int fd = ::openat(parent, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? kErrFileExists : LastError();
  *file = fd;
  return kOk;
}

// Index 0 is access and 1 modification, the order futimens takes. A negative time leaves that
// stamp untouched through UTIME_OMIT; otherwise 1500000000 ns becomes tv_sec 1 and tv_nsec
// 500000000.
int SetFileTimes(Handle file, int64_t accessed_ns, int64_t modified_ns) {
  constexpr int64_t kBillion = 1000000000;
  struct timespec times[2];
  int64_t both[2] = {accessed_ns, modified_ns};
  for (int i = 0; i < 2; ++i) {
    if (both[i] < 0) {
      times[i].tv_sec = 0;
      times[i].tv_nsec = UTIME_OMIT;
    } else {
      times[i].tv_sec = static_cast<time_t>(both[i] / kBillion);
      times[i].tv_nsec = static_cast<long>(both[i] % kBillion);
    }
  }
  return ::futimens(file, times) == 0 ? kOk : LastError();
}

// With flag 0, unlinkat removes non-folders only; a folder fails with its errno.
int RemoveFileAt(Handle parent, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrInvalidParameter;
  }
  return ::unlinkat(parent, name.c_str(), 0) == 0 ? kOk : LastError();
}

int OpenFileForReadAt(Handle parent, const std::string& name, Handle* file) {
  *file = kInvalidHandle;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrInvalidParameter;
  }
  // O_NONBLOCK keeps open from waiting on a fifo with no writer. ELOOP, EISDIR and ENXIO come from
  // a link, a folder or a non-file entry, and all read as the name being taken by something else.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kErrFileNotFound;
    return errno == ELOOP || errno == EISDIR || errno == ENXIO ? kErrFileExists : LastError();
  }
  struct stat st;
  // Whatever opened must be a regular file; fifos and devices are closed again and reported as
  // kErrFileExists.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kErrFileExists;
  }
  *file = fd;
  return kOk;
}

// Both names are checked as single entries of parent, the only folder the rename works in.
int RenameAt(Handle parent, const std::string& from, const std::string& to) {
  for (const std::string* name : {&from, &to}) {
    if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
      return kErrInvalidParameter;
    }
  }
  // RENAME_NOREPLACE makes the check and the move one step: an existing target gives EEXIST and
  // stays as it is.
  if (::renameat2(parent, from.c_str(), parent, to.c_str(), RENAME_NOREPLACE) == 0) return kOk;
  if (errno == EEXIST) return kErrFileExists;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system that cannot rename without replacing (some network and FUSE ones): a hard
  // link is made only where the name is free; where links are refused too (FAT), the name is
  // checked first, which leaves only a moment in which another program could take it.
  if (::linkat(parent, from.c_str(), parent, to.c_str(), 0) == 0) {
    ::unlinkat(parent, from.c_str(), 0);
    return kOk;
  }
  if (errno == EEXIST) return kErrFileExists;
  struct stat st;
  // AT_SYMLINK_NOFOLLOW sees a dangling link too, so it also counts as taken. Any failure other
  // than ENOENT is reported.
  if (::fstatat(parent, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kErrFileExists;
  if (errno != ENOENT) return LastError();
  return ::renameat(parent, from.c_str(), parent, to.c_str()) == 0 ? kOk : LastError();
}

// True when the item belongs to the effective user, or to the owner of reference. A failing fstat
// of either counts against it.
bool OwnedByUserOr(Handle item, Handle reference) {
  struct stat of_item, of_reference;
  if (::fstat(item, &of_item) != 0) return false;
  if (of_item.st_uid == ::geteuid()) return true;
  return ::fstat(reference, &of_reference) == 0 && of_item.st_uid == of_reference.st_uid;
}

int GetModifiedTime(Handle file, int64_t* modified_ns) {
  struct stat st;
  if (::fstat(file, &st) != 0) return LastError();
  *modified_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return kOk;
}

// The path form of CreateFileAt, with the same refusal of existing files and links.
int CreateNewFile(const std::filesystem::path& path, unsigned mode, Handle* file) {
  *file = kInvalidHandle;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return errno == EEXIST || errno == ELOOP ? kErrFileExists : LastError();
  *file = fd;
  return kOk;
}

// stat follows links, so a link to an image file or a device passes.
bool IsFileOrBlockDevice(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool IsAdministrator() { return ::geteuid() == 0; }

// Reads errno at the moment of the call, so it is only meaningful right after the failing call.
std::string LastSystemErrorText() { return std::strerror(errno); }

bool IsLink(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat keeps a link from passing as a folder. The folder must belong to the effective user, and
// its mode must give group and others no bits at all (077).
bool IsPrivateFolder(const std::filesystem::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// XDG_RUNTIME_DIR is taken only when absolute and private, TMPDIR only when absolute; otherwise
// /tmp is used.
int MakePrivateFolder(const std::string& prefix, std::filesystem::path* folder) {
  std::filesystem::path base = "/tmp";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && IsPrivateFolder(runtime)) {
    base = runtime;
  } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') {
    base = tmp;
  }
  // mkdtemp replaces the six trailing X in place and creates the folder with mode 0700. Prefix
  // "kv-" gives /tmp/kv- plus six characters, and the name is stored only on success.
  std::string name = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return LastError();
  *folder = name;
  return kOk;
}

// Walks path below base one component at a time: for base /out and path /out/a/b it looks at
// /out/a, then /out/a/b.
bool LinksBelowAreOwn(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(base);
  std::filesystem::path at = base;
  for (const auto& part : relative) {
    if (part == "." || part.empty()) continue;
    at /= part;
    struct stat st;
    // The first missing component ends the walk with true, as nothing below it can exist yet.
    if (::lstat(at.c_str(), &st) != 0) return true;  // not there yet: it will be made
    // A symbolic link passes only when its target can be reached and belongs to the effective
    // user. stat follows the link, so st_uid is the target's owner.
    if (S_ISLNK(st.st_mode) && (::stat(at.c_str(), &st) != 0 || st.st_uid != ::geteuid())) {
      return false;
    }
  }
  return true;
}

int CreateFolders(const std::filesystem::path& path) {
  std::error_code ec;
  // An error is forgiven when the path is a folder by the time it is checked.
  std::filesystem::create_directories(path, ec);
  if (ec) {
    if (IsDirectory(path)) return kOk;
    return FromErrno(ec.value());
  }
  return kOk;
}

int CreateFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return LastError();
  return kOk;
}

int RenameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return kOk;
}

int DeleteFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return kOk;
}

int DeleteTree(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow, so a dangling link still counts and is removed. A path that is
  // not there is success.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return kOk;
  std::filesystem::remove_all(path, ec);
  return ec ? FromErrno(ec.value()) : kOk;
}

// Names are appended to whatever the vector already holds, and "." and ".." are left out.
int ListFolder(const std::filesystem::path& path, std::vector<std::string>* names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return LastError();
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names->push_back(std::move(name));
  }
  ::closedir(dir);
  return kOk;
}

// Converts to 100-ns ticks counted from 1601. An mtime of 0 s and 0 ns gives 116444736000000000,
// and 150 ns adds 1.
int GetLastWriteTime(const std::filesystem::path& path, uint64_t* filetime) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return LastError();
  *filetime = (static_cast<uint64_t>(st.st_mtim.tv_sec) + kFiletimeEpochSeconds) * 10000000ULL +
              static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  return kOk;
}

// The lock lasts as long as the handle is open, and closing it releases the lock. A missing file
// is created with mode 0600, and a link is refused.
int TryLockFile(const std::filesystem::path& path, Handle* handle) {
  *handle = kInvalidHandle;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastError();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved first because close may change it.
    int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kErrSharingViolation : FromErrno(err);
  }
  *handle = fd;
  return kOk;
}

// Either output may be null. f_bavail counts blocks free to an unprivileged user, and both counts
// are in f_frsize units: 1000 blocks of 4096 bytes give 4096000.
int GetFreeBytes(const std::filesystem::path& path, uint64_t* free_bytes, uint64_t* total_bytes) {
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) != 0) return LastError();
  if (free_bytes) *free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (total_bytes) *total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  return kOk;
}

namespace {

// mountinfo escapes blanks and a few other characters as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash followed by three octal digits becomes one byte, so "my\040disk" becomes "my
    // disk". Other backslashes are copied as they are.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int v = 0;
      bool ok = true;
      for (int k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

// Each mountinfo line holds id, parent, major:minor, root and mount point, then optional fields
// ending in "-", then file system type and source. Every line read yields an entry, even one with
// fields that did not parse.
std::vector<MountInfo> ReadMounts() {
  std::vector<MountInfo> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mount_point;
    ls >> id >> parent >> devno >> root >> mount_point;
    std::string tok;
    // Skips the variable number of optional fields up to the "-" separator.
    while (ls >> tok && tok != "-") {
    }
    MountInfo m;
    ls >> m.fs_type >> m.source;
    m.mount_point = Unescape(mount_point);
    m.source = Unescape(m.source);
    unsigned maj = 0, min = 0;
    // A devno that fails to parse leaves 0:0.
    std::sscanf(devno.c_str(), "%u:%u", &maj, &min);
    m.dev_major = maj;
    m.dev_minor = min;
    mounts.push_back(std::move(m));
  }
  return mounts;
}

int FindMountOf(const std::filesystem::path& path, MountInfo* info) {
  // The mount with the longest mount point that is a prefix of the canonical path (the last
  // one listed wins among equals: it is mounted over the others).
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists, so the path is compared in the form
  // the mount table lists.
  auto canon = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec).string();
  if (ec) return FromErrno(ec.value());
  size_t best_len = 0;
  bool found = false;
  for (MountInfo& m : ReadMounts()) {
    const std::string& mp = m.mount_point;
    // The character after the prefix must be '/', so /home matches /home/u but not /homework; "/"
    // is a prefix of every absolute path.
    bool prefix = canon == mp || (canon.starts_with(mp) && (mp == "/" || canon[mp.size()] == '/'));
    // For /, /home and a path /home/u/x, /home (length 5) replaces / (length 1); >= lets a later
    // entry of equal length replace an earlier one.
    if (prefix && mp.size() >= best_len) {
      best_len = mp.size();
      *info = std::move(m);
      found = true;
    }
  }
  return found ? kOk : kErrFileNotFound;
}

int GetFileSystemName(const std::filesystem::path& path, std::string* name) {
  MountInfo info;
  int rc = FindMountOf(path, &info);
  if (rc == kOk) *name = info.fs_type;
  return rc;
}

// stat follows links. Only a block device gives numbers, and they are taken from st_rdev.
bool BlockDeviceNumbers(const std::filesystem::path& node, uint32_t* major_out,
                        uint32_t* minor_out) {
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  *major_out = major(st.st_rdev);
  *minor_out = minor(st.st_rdev);
  return true;
}

void SyncMountedFileSystem(const std::filesystem::path& device) {
  // syncfs needs a file of the mounted file system; a sync of the device node flushes its
  // buffers, which is what is wanted before probing the raw sectors.
  int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  // Failures to open or to sync are ignored.
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

// Empty values count as unset; without HOME the result is /tmp/.local/share.
std::filesystem::path UserDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "share";
}

// Same fallbacks as UserDataDir: without HOME this gives /tmp/.config.
std::filesystem::path UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".config";
}

LocalTime Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted to calendar values.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The real user id, unlike the effective id that the ownership checks above use.
uint32_t CurrentUserId() { return static_cast<uint32_t>(::getuid()); }

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give an empty string.
  return value != nullptr ? std::string(value) : std::string();
}

bool IsTerminal(Handle handle) { return ::isatty(handle) == 1; }

// access checks with the real ids, and both write and search rights are needed to make entries
// inside a folder.
bool CanWriteInto(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path when /proc/self/exe cannot be read.
  return ec ? std::filesystem::path() : exe;
}

}  // namespace korvalin::platform

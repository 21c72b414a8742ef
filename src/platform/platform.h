// The operating system, behind one small interface. Everything the recovery library needs of
// the system (opening devices and files, positioned reads, sizes, disk listing, folders, file
// writes, user directories, error texts) goes through here; the POSIX implementation is
// platform_posix.cpp. Results are the program's own error codes (error_codes.h), never errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvalin::platform {

// An open file or device. -1 when not open.
using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

// Opens an existing file or device for reading only. Nothing in the program opens a source in
// any other way.
int OpenReadOnly(const std::filesystem::path& path, Handle* handle);

// Opens (creating when missing, with `mode`) an ordinary file for reading and writing. With
// `truncate` an existing file is emptied first. With `no_follow` a symbolic link in the last
// component is refused instead of followed.
int OpenForWrite(const std::filesystem::path& path, bool truncate, bool no_follow, unsigned mode,
                 Handle* handle);

void Close(Handle handle);

// File position, as moved by Read and Write.
int Seek(Handle handle, uint64_t offset);
int Tell(Handle handle, uint64_t* offset);

// One system read or write at the current position; `done` is what the system moved (0 at the
// end of a file).
int Read(Handle handle, void* buffer, size_t count, size_t* done);
int Write(Handle handle, const void* buffer, size_t count, size_t* done);

// One positioned read or write; the file position is not used or moved.
int ReadAt(Handle handle, void* buffer, size_t count, uint64_t offset, size_t* done);
int WriteAt(Handle handle, const void* buffer, size_t count, uint64_t offset, size_t* done);

// Copies up to `count` bytes from `in` at byte `in_offset` to `out` at its current position
// inside the kernel, without passing through a buffer of ours. 50 (not supported) where the
// system cannot do it for these two files: the caller then reads and writes itself.
int CopyRange(Handle in, uint64_t in_offset, Handle out, size_t count, size_t* copied);

// Writes all of `count` bytes at the current position, repeating short writes.
int WriteAll(Handle handle, const void* buffer, size_t count);

// Size in bytes of an open file, or of an open block device.
int GetSize(Handle handle, uint64_t* size);
int Truncate(Handle handle, uint64_t size);
// Flushes written data of an open file to the disk.
int SyncFile(Handle handle);

// Block-device queries. Each fails with an error code on an ordinary file.
int QueryBlockSectorSize(Handle handle, uint32_t* bytes_per_sector);
int QueryBlockLength(Handle handle, uint64_t* bytes);
struct Geometry {
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectors_per_track = 0;
};
// The driver's geometry where it answers; otherwise 255 heads, 63 sectors per track and the
// cylinders that the length gives.
int QueryGeometry(Handle handle, Geometry* geometry);
bool IsBlockDevice(Handle handle);
// True when both open handles, or both paths, name the same file (device and inode).
bool SameFile(Handle a, Handle b);
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);
bool IsDirectory(const std::filesystem::path& path);
bool Exists(const std::filesystem::path& path);

// Whole disks as the platform lists them: block devices under /sys/block sorted by name,
// without ram, zram and loop devices that have no backing file. Disk number N is entry N.
std::vector<std::string> ListWholeDisks();
// "/dev/NAME" of disk number `disk`, or empty when there is no such disk.
std::filesystem::path DiskDevicePath(int disk);

// Folders walked one level at a time, for writing below a folder the user chose without ever
// passing through a symbolic link that someone else planted there.
// Opens the folder `path` as a handle (following links: the user named it).
int OpenFolder(const std::filesystem::path& path, Handle* folder);
// Opens the folder `name` (one path component) inside `parent`, making it (mode 0755) when it
// is missing. Never follows a link: 80 (the name is taken) when a link, a file or anything
// else that is not a folder stands there.
int OpenOrMakeFolderAt(Handle parent, const std::string& name, Handle* folder);
// Creates the ordinary file `name` inside `parent` (with `mode`), only when the name is free:
// 80 when anything stands there, a link included. Opened for reading and writing.
int CreateFileAt(Handle parent, const std::string& name, unsigned mode, Handle* file);
// Sets an open file's access and modification times, each in nanoseconds since 1970 (UTC);
// a time of -1 is left as it is.
int SetFileTimes(Handle file, int64_t accessed_ns, int64_t modified_ns);
// Removes the file `name` (not a folder) inside the open folder `parent`.
int RemoveFileAt(Handle parent, const std::string& name);
// Opens the ordinary file `name` inside `parent` for reading, without following a link and
// without waiting on a pipe planted there: 80 when a link, a folder or anything else that is not
// an ordinary file stands there, 2 when nothing does.
int OpenFileForReadAt(Handle parent, const std::string& name, Handle* file);
// Renames `from` to `to`, both inside the open folder `parent`, only when `to` is free: 80 when
// anything, a link included, stands there already.
int RenameAt(Handle parent, const std::string& from, const std::string& to);
// True when the open file or folder `item` belongs to the user the program runs as, or to the
// owner of the open folder `reference`.
bool OwnedByUserOr(Handle item, Handle reference);
// Last-modification time of an open file, in nanoseconds since 1970 (UTC).
int GetModifiedTime(Handle file, int64_t* modified_ns);
// Creates `path` as a new ordinary file (with `mode`) for reading and writing: 80 when
// anything, a link included, stands there already.
int CreateNewFile(const std::filesystem::path& path, unsigned mode, Handle* file);
// True when `path` (links followed) is an ordinary file or a block device.
bool IsFileOrBlockDevice(const std::filesystem::path& path);
// True when the program runs with the administrator's rights (effective user root).
bool IsAdministrator();
// The system's own words for the error of the last call that failed ("Operation not
// permitted"), as it would print them.
std::string LastSystemErrorText();
// True when `path` itself is a symbolic link.
bool IsLink(const std::filesystem::path& path);
// True when `path` is a folder of this user's that nobody else may enter: not a link, owned by
// the effective user, no permission bits for group or others.
bool IsPrivateFolder(const std::filesystem::path& path);
// Makes a new folder that only this user may enter (mode 0700) with a name no one can guess,
// "PREFIX" and six random characters, in $XDG_RUNTIME_DIR when it is set and private, else in
// $TMPDIR or /tmp.
int MakePrivateFolder(const std::string& prefix, std::filesystem::path* folder);
// True when every component of `path` below `base` that exists and is a symbolic link leads to
// something this user owns: a folder of the program's that someone else turned into a link to
// a place of theirs is not used.
bool LinksBelowAreOwn(const std::filesystem::path& base, const std::filesystem::path& path);

// Creates a folder with all missing parents. An existing folder is success.
int CreateFolders(const std::filesystem::path& path);
// Creates one folder level; 183 when it already exists.
int CreateFolder(const std::filesystem::path& path);
int RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);
int DeleteFile(const std::filesystem::path& path);
// Deletes a folder with everything below it; 0 when it does not exist.
int DeleteTree(const std::filesystem::path& path);
// Names in a folder (no "." or ".."), in the order the system gives them.
int ListFolder(const std::filesystem::path& path, std::vector<std::string>* names);
// Last-write time of a file as a Windows FILETIME (100 ns ticks since 1601).
int GetLastWriteTime(const std::filesystem::path& path, uint64_t* filetime);

// Takes an exclusive advisory lock on `path` (created when missing), held until `handle` is
// closed or the process ends. 32 (sharing violation) when another process holds it.
int TryLockFile(const std::filesystem::path& path, Handle* handle);

// Free and total bytes of the file system that holds `path`.
int GetFreeBytes(const std::filesystem::path& path, uint64_t* free_bytes, uint64_t* total_bytes);
// File-system type name of the mount that holds `path` ("vfat", "ext4", "fuseblk", ...).
int GetFileSystemName(const std::filesystem::path& path, std::string* name);
// The mount that holds a path, from /proc/self/mountinfo.
struct MountInfo {
  std::string mount_point;
  std::string fs_type;
  std::string source;      // the mount's source field: a device node, an image file, ...
  uint32_t dev_major = 0;  // the mounted file system's device numbers
  uint32_t dev_minor = 0;
};
std::vector<MountInfo> ReadMounts();
int FindMountOf(const std::filesystem::path& path, MountInfo* info);
// Device numbers of a block device node; false for anything else.
bool BlockDeviceNumbers(const std::filesystem::path& node, uint32_t* major, uint32_t* minor);
// The whole disk a partition's device numbers belong to ("sdb" for sdb1), or its own name.
std::string WholeDiskOf(uint32_t major, uint32_t minor);
// The backing file of a loop device ("" when none or not a loop device).
std::string LoopBackingFile(uint32_t major, uint32_t minor);
// The file behind a block device node: the backing file of a loop device or of the loop
// device a partition belongs to; "" for anything else.
std::string BackingFileOf(const std::filesystem::path& device);

// Syncs the file system mounted from `device`, if any.
void SyncMountedFileSystem(const std::filesystem::path& device);

// The user this process runs as (a number that names it to the system).
uint32_t CurrentUserId();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// True when `handle` is a terminal (progress may then redraw its line).
bool IsTerminal(Handle handle);
// True when this user may create files in the folder `path`.
bool CanWriteInto(const std::filesystem::path& path);
// The program file this process runs; empty when it cannot be told.
std::filesystem::path ExecutablePath();

// Per-user places.
std::filesystem::path UserDataDir();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path UserConfigDir();  // $XDG_CONFIG_HOME or ~/.config

// Current local time split into its calendar parts.
struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime Now();

}  // namespace korvalin::platform

// The engine interface. Every recovery method is an engine behind IFileRecoveryParse; the
// front ends ask the factory (engine_factory.h) for one and drive it in a fixed order:
// open → SetCallbacks → Scan → ListChildren / CollectByType / GetFullPath → Recover or
// Preview → destroy. An engine is used by one thread at a time and takes no locks. No
// exception crosses this interface: results are the codes of platform/error_codes.h and
// kCancelled when a callback asked to stop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/found_file_record.h"
#include "platform/error_codes.h"

namespace korvalin::core {

// Callbacks answer 0 to go on and kCancelled (-9527) to stop the engine.
//
// Scan progress: percent of the engine's own work, its share of the caller's bar, remaining
// seconds (-1 without an estimate), three engine-defined counters, a reserved 0.
using ScanProgressFn = int (*)(void* user, int percent, int share, int64_t remaining_seconds,
                               uint64_t a, uint64_t b, uint64_t c, int reserved);
// Copy-out progress: percent of the current file, share, error of the finished file (0 =
// success), the destination path. A call with percent 100 ends one file.
using RecoverProgressFn = int (*)(void* user, int percent, int share, int error,
                                  const char* path);
using CollectProgressFn = int (*)(void* user, int percent, int reserved);
// Preview progress: the error code comes with percent 100 when the preview fails.
using PreviewProgressFn = int (*)(void* user, int percent, int error);

using RecordList = std::vector<FoundFileRecord>;

// The fifteen operations, in their fixed slot order; engines override what they implement. A
// slot an engine does not implement returns kErrNotSupported (a default that answered 0 would
// pass for success), except those whose answer needs no work: the callbacks are kept (0), the
// count is 0 and no free run is produced.
class IFileRecoveryParse {
 public:
  IFileRecoveryParse() = default;
  IFileRecoveryParse(const IFileRecoveryParse&) = delete;
  IFileRecoveryParse& operator=(const IFileRecoveryParse&) = delete;

  // 1. Binds the engine to an image file holding one partition that starts at byte 0.
  virtual int OpenImage(const std::filesystem::path& image, uint16_t drive) {
    (void)image, (void)drive;
    return kErrNotSupported;
  }
  // 2. Binds the engine to sectors [start, start + count) of whole disk number `disk`.
  virtual int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
    (void)disk, (void)start, (void)count, (void)drive;
    return kErrNotSupported;
  }
  // 3. Remembers the callbacks; a later call replaces both. Always 0.
  virtual int SetCallbacks(ScanProgressFn scan, RecoverProgressFn recover, void* user,
                           int share) {
    (void)scan, (void)recover, (void)user, (void)share;
    return 0;
  }
  // 4. Without a name: new catalogue, scan, append finds. With a name: reopen that saved
  // catalogue without scanning.
  virtual int Scan(const std::string* saved_name) {
    (void)saved_name;
    return kErrNotSupported;
  }
  // 5. Appends the children of `parent` (null and depth 0 for the top level); sorted files
  // first, then folders, by name without regard to case. Null with a nonzero depth → 87.
  virtual int ListChildren(const FoundFileRecord* parent, uint32_t depth, RecordList* out) {
    (void)parent, (void)depth, (void)out;
    return kErrNotSupported;
  }
  // 6. Counts file records anywhere below `dir` (null: everything).
  virtual int CountFiles(const FoundFileRecord* dir, uint32_t depth, uint32_t* count) {
    (void)dir, (void)depth;
    *count = 0;
    return kErrNotSupported;
  }
  // 7. Records in the catalogue; 0 before one exists.
  virtual uint64_t GetFoundCount() { return 0; }
  // 8. The record's folder path: each folder name followed by "/".
  virtual int GetFullPath(const FoundFileRecord& record, std::string* path) {
    (void)record;
    path->clear();
    return kErrNotSupported;
  }
  // 9. Copies a file, or the folder tree below a folder record, to `destination`.
  virtual int Recover(const FoundFileRecord* record, const std::filesystem::path& destination,
                      int base_depth) {
    (void)record, (void)destination, (void)base_depth;
    return kErrNotSupported;
  }
  // 10. After LoadVolumeBitmap: moves `position` to the next unallocated cluster and gives the
  // length of the free run there, in sectors. Nonzero when a run was produced.
  virtual int GetNextFreeRun(uint64_t* position, uint64_t* length) {
    (void)position;
    *length = 0;
    return 0;
  }
  // 11.
  virtual int SetCollectCallback(CollectProgressFn fn, void* user) {
    (void)fn, (void)user;
    return 0;
  }
  // 12. Gathers the file records whose extension is in `types` ("*.jpg|*.png|..." or
  // ".other").
  virtual int CollectByType(const std::string& types, RecordList* out) {
    (void)types, (void)out;
    return kErrNotSupported;
  }
  // 13. Loads the file system's allocation bitmap; 0 when loaded.
  virtual int LoadVolumeBitmap() { return kErrNotSupported; }
  // 14. Writes a found file to a preview file (path returned in `preview_path`) or copies its
  // first bytes into `buffer` (`length`: capacity in, bytes delivered out).
  virtual int Preview(const FoundFileRecord* record, std::filesystem::path* preview_path,
                      uint8_t* buffer, uint32_t* length, PreviewProgressFn progress, void* user) {
    (void)record, (void)preview_path, (void)buffer, (void)progress, (void)user;
    *length = 0;
    return kErrNotSupported;
  }
  // 15.
  virtual ~IFileRecoveryParse() = default;

  // Binds the engine to sectors [start, start + count) of the disk or image file at `device`:
  // a partition inside a whole-disk image, or a range of a block device. Records carry
  // `start` as their PartitionLba. OpenDisk and OpenImage are the two usual cases of it.
  virtual int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                        uint16_t drive) {
    (void)device, (void)start, (void)count, (void)drive;
    return kErrNotSupported;
  }
  // Writes a found file's bytes to `out`, an open file or pipe of the platform (the `cat`
  // command), through the same copy loop as Recover. 0; 87 for a folder or a record this
  // engine cannot read; 50 where the engine cannot do it; or the copy's error.
  virtual int WriteFileTo(const FoundFileRecord& record, int out) {
    (void)record, (void)out;
    return kErrNotSupported;
  }

  // What the last scan could not do that the user should know of (parts of the volume it could
  // not follow, and what would find them), as one or more sentences; empty when nothing.
  virtual std::string ScanNote() { return {}; }
};

}  // namespace korvalin::core

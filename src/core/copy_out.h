// Copy-out of found files: the one frame every engine uses for Recover and Preview. The frame
// owns destination handling, the breadth-first walk of a found folder tree, the chunked copy
// loop, progress and cancellation; an engine only says where a file's bytes lie, through a
// FileDataSource, and lists folders through its own ListChildren.
//
// Destinations are made safe: found names become path components through SafeComponent, and
// every folder and file is made through the copy run's Destination (destination.h), or one
// rooted at the folder the destination lies in: nothing below the chosen folder is reached
// through a symbolic link, files are created new (a taken name gives "name(n)"), and nothing
// is written outside the chosen folder.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/destination.h"
#include "core/safe_name.h"
#include "core/file_recovery_parse.h"
#include "core/found_file_record.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::core {

// Why the file being copied could not be read whole, in the user's words ("its clusters run
// past the end of the volume", "the device failed at sector 81920"), for the failure that the
// recover callback is told of; empty when the error code says all there is to say. Data sources
// set it as they fail; the copy-out frame clears it before each file. One per thread.
void SetCopyFailureCause(std::string cause);
const std::string& CopyFailureCause();
// What to tell the user of a file that ended with `error`: its cause, else the code's text.
std::string CopyFailureText(int error);
// Whether the file the recover callback was last told is whole was already at its destination,
// whole, from an earlier run into the same folder, and was not copied again. One per thread.
bool CopyFoundAlreadyThere();
// The cause for a failed device read of `sector`.
std::string DeviceFailureCause(uint64_t sector, int error);

// Reads `count` sectors from `first` for the file being copied, through
// disk::ReadSectorsPastBadOnes: a sector the device cannot read is written as zeros and noted,
// and the copy goes on, since one bad sector must not cost the rest of a file (a picture keeps
// all but one band of it). The copy-out frame then ends the file with the first failure's code
// and says how many sectors are zeros, so the file is still reported as not read whole. The
// copy stops (the error is returned and its cause set; `delivered` says how many sectors are in
// `buffer`) when the device has gone or after 1,024 failed reads in one file.
int ReadSectorsForCopy(disk::SectorDevice& device, uint64_t first, uint32_t count,
                       uint32_t sector_size, uint8_t* buffer, uint32_t* delivered);

// Where a found file's bytes come from, in order, one piece at a time.
class FileDataSource {
 public:
  virtual ~FileDataSource() = default;
  // The most bytes one piece holds: the copy buffer's size.
  virtual size_t PieceSize() const { return disk::kChunkSize; }
  // Fills `buffer` (PieceSize() bytes) with the next piece; `got` is what arrived, which may run
  // past the file's size (only the file's bytes are written). 0, or the error that ended the
  // read (30 when nothing arrived).
  virtual int ReadPiece(uint8_t* buffer, size_t* got) = 0;
  // Copies the next piece, at most `max_bytes` of it, straight into `destination` when the
  // source and the system can do that without a buffer (an image file on a local disk);
  // 50 (not supported) otherwise, and the piece is then read with ReadPiece.
  virtual int CopyPieceTo(platform::Handle destination, uint64_t max_bytes, size_t* copied) {
    (void)destination, (void)max_bytes;
    *copied = 0;
    return kErrNotSupported;
  }
  // Where, counted in the file's bytes, the pieces read so far ran past the end of the source
  // (an image cut short); UINT64_MAX while they have not.
  virtual uint64_t CutAt() const { return UINT64_MAX; }
};

// Bytes already in memory (NTFS resident data).
class MemoryDataSource : public FileDataSource {
 public:
  explicit MemoryDataSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int ReadPiece(uint8_t* buffer, size_t* got) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
};

// A run of sectors of a device, or a sparse run that reads as zeros.
struct Extent {
  uint64_t first_sector = 0;
  uint64_t sectors = 0;
  bool sparse = false;
};

// Sector extents read in order, at most 64 KiB per piece and never across an extent's end.
class ExtentDataSource : public FileDataSource {
 public:
  // `cut_at`: where the file's bytes are known to run past the end of the source (its last
  // extents lie beyond it and were left out); UINT64_MAX when they do not.
  ExtentDataSource(disk::SectorDevice& device, uint32_t sector_size, std::vector<Extent> extents,
                   uint64_t cut_at = UINT64_MAX)
      : device_(device), sector_size_(sector_size), extents_(std::move(extents)), cut_at_(cut_at) {}
  int ReadPiece(uint8_t* buffer, size_t* got) override;
  int CopyPieceTo(platform::Handle destination, uint64_t max_bytes, size_t* copied) override;
  uint64_t CutAt() const override { return cut_at_; }

 private:
  // Moves past extents that are done; false when none is left.
  bool SkipFinished();
  // Notes `sectors` sectors from `first` delivered as the file's next bytes.
  void Delivered(uint64_t first, uint64_t sectors);

  disk::SectorDevice& device_;
  uint32_t sector_size_;
  std::vector<Extent> extents_;
  size_t index_ = 0;
  uint64_t done_in_extent_ = 0;  // sectors
  bool direct_ok_ = true;       // cleared once the system refuses a direct copy
  uint64_t position_ = 0;       // the file's bytes delivered
  uint64_t cut_at_ = UINT64_MAX;
};

class CopyOut {
 public:
  // Opens the data of a file record; an error code when its data cannot be located.
  using OpenData = std::function<int(const FoundFileRecord&, std::unique_ptr<FileDataSource>*)>;

  // `engine` lists folders (its ListChildren) while a tree is copied.
  CopyOut(IFileRecoveryParse* engine, OpenData open_data)
      : engine_(engine), open_data_(std::move(open_data)) {}

  void SetRecoverCallback(RecoverProgressFn fn, void* user) {
    recover_fn_ = fn;
    recover_user_ = user;
  }

  // A file: creates the destination's folder with its parents, then copies the file to
  // `destination` (its full path; the next free "name(n)" when that is taken), under its part
  // name until it is whole. A file already there whole, from an earlier run into the same
  // folder, is not copied again: it is reported whole (CopyFoundAlreadyThere). A folder:
  // creates `destination` and copies the tree below the folder into it, breadth first. `base_depth` is subtracted from the number of "/" in a
  // destination folder (its last character not counted) to give that folder's relation depth.
  // Returns the result of the last listing or copy, or kCancelled as soon as one is cancelled.
  int Recover(const FoundFileRecord* record, const std::filesystem::path& destination,
              int base_depth);
  // One record: a file is copied to `path` (a new file: the next free "name(n)" when that is
  // taken); a folder is made there (or the next free name when a link or a file has it) and
  // queued.
  int CopyFoundFile(const FoundFileRecord& record, const std::filesystem::path& path);
  // A file's bytes written to `out` (an open file or pipe), as CopyFoundFile writes them to a
  // file it creates; a folder is refused with 87.
  int WriteFoundFileTo(const FoundFileRecord& record, platform::Handle out);
  // Writes a found file to a preview file in the scan-log folder (tmp.avi for audio and
  // video, tmp.jpg for pictures, the file's own name for documents; mode 0600) and returns its
  // path, or copies its first bytes into `buffer` (`length`: capacity in, bytes out).
  int Preview(const FoundFileRecord* record, std::filesystem::path* preview_path,
              uint8_t* buffer, uint32_t* length, PreviewProgressFn fn, void* user);

 private:
  struct QueueItem {
    FoundFileRecord record;
    std::filesystem::path destination;  // the folder made for it
  };
  // The copy loop shared by copy-out and preview. Writes to `file` or, without one, into
  // `memory` (up to `memory_capacity` bytes, counted in `memory_used`). `progress` gets the
  // percent after every piece; its nonzero answer ends the copy with that answer.
  int Pump(FileDataSource& source, uint64_t size, platform::Handle file, uint8_t* memory,
           size_t memory_capacity, size_t* memory_used,
           const std::function<int(int percent)>& progress);
  int Report(int percent, int error, const std::filesystem::path& path);
  // The destination that makes `path`: the folder walk's, the copy run's, else one of its own
  // (kept in `own`) rooted at the folder the path lies in.
  Destination* DestinationFor(const std::filesystem::path& path,
                              std::unique_ptr<Destination>* own);
  // Reports every file below `folder` (to have gone to `path`) as failed with `error`: a folder
  // that could not be made takes its files with it, and the summary counts each.
  void ReportFilesBelow(const FoundFileRecord& folder, const std::filesystem::path& path,
                        int error);
  // Opens the record's data and copies it into `file`, reporting under `path`. `pending`: the
  // file being made, which gets its name when whole, a partial name when the source gave out
  // before its end, and is removed when the copy was stopped, could not be written, or nothing
  // could be read.
  int CopyInto(const FoundFileRecord& record, platform::Handle file,
               const std::filesystem::path& path, PendingFile* pending = nullptr);
  // Whether the file `existing` (`size` bytes) is a whole copy of `record`: same size, same
  // time where the record has one, same first bytes.
  bool HoldsRecord(const FoundFileRecord& record, platform::Handle existing, uint64_t size);

  IFileRecoveryParse* engine_;
  OpenData open_data_;
  RecoverProgressFn recover_fn_ = nullptr;
  void* recover_user_ = nullptr;
  std::deque<QueueItem> queue_;
  // The destination of the folder walk in progress, and its base depth.
  Destination* walk_destination_ = nullptr;
  int base_depth_ = 0;
  // Destinations written by the folder walk in progress: a second found file or folder of the
  // same name in one folder gets "name(1)" instead of overwriting or merging into the first.
  TakenNames placed_;
};

}  // namespace korvalin::core

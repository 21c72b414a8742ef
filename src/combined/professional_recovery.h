// CProfessionalRecovery: the engine of the formatted and deep modes, for any partition or
// image whatever it holds. It runs two phases over one range of sectors. First the quick engine
// for the file system there (when there is one) does its ordinary scan, and when that engine
// knows which clusters are free, the second phase reads only those. Second, the range is read
// in 64 KiB chunks and every sector goes to one place: file-system metadata (an NTFS file
// record, a FAT directory sector) is left to the metadata engines, anything else to the carving
// engine, which may claim it as the start of a file and make the scan jump over the file.
//
// The scan is saved as it goes (a checkpoint about every 30 seconds: the catalogues flushed,
// then the scan-log entry written whole), when it ends and when the user stops it, so that it
// can be continued from the last saved point: after a stop, a crash or a power cut, nothing is
// lost and nothing is listed twice. Every later operation on a found record goes to the engine
// that made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/file_recovery_parse.h"
#include "core/scan_log_store.h"
#include "disk/sector_device.h"
#include "filetype/file_type_recovery.h"
#include "fat/professional_fat_recovery.h"
#include "ntfs/professional_ntfs_recovery.h"

namespace korvalin::combined {

class CProfessionalRecovery : public core::IFileRecoveryParse {
 public:
  CProfessionalRecovery();
  ~CProfessionalRecovery() override;

  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  // Sectors [start, start + count) of a device or whole-disk image (count 0: to the end).
  // Opens the source for reading, builds the quick engine for what the range holds (none for
  // an unknown file system) and looks for a saved scan of the same range.
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // The quick engine gets share 9, the carving engine 90; this engine reports with 90.
  int SetCallbacks(core::ScanProgressFn scan, core::RecoverProgressFn recover, void* user,
                   int share) override;
  // The two phases; continues the saved scan when continuing() is set. The name is unused.
  int Scan(const std::string* saved_name) override;
  int ListChildren(const core::FoundFileRecord* parent, uint32_t depth,
                   core::RecordList* out) override;
  int CountFiles(const core::FoundFileRecord* dir, uint32_t depth, uint32_t* count) override;
  uint64_t GetFoundCount() override;
  int GetFullPath(const core::FoundFileRecord& record, std::string* path) override;
  int Recover(const core::FoundFileRecord* record, const std::filesystem::path& destination,
              int base_depth) override;
  int SetCollectCallback(core::CollectProgressFn fn, void* user) override;
  // What the engines found, without carved copies of files found by name (as in the top-level
  // listing and the count).
  int CollectByType(const std::string& types, core::RecordList* out) override;
  int WriteFileTo(const core::FoundFileRecord& record, int out) override;
  int Preview(const core::FoundFileRecord* record, std::filesystem::path* preview_path,
              uint8_t* buffer, uint32_t* length, core::PreviewProgressFn progress,
              void* user) override;
  std::string ScanNote() override;

  // Set by the open when a saved scan of the same range exists.
  bool continuing() const { return continue_; }
  // Starts over instead: the saved scan is deleted and the next Scan begins at the start.
  void DiscardSavedScan();
  const core::ScanEntry& saved_entry() const { return saved_; }
  // Whether the saved scan went through to its end: it is reopened, not continued.
  bool saved_scan_finished() const {
    return continue_ && saved_.count != 0 && saved_.sectors_done >= saved_.count;
  }
  // The scan folder of this scan (valid after Scan).
  const std::filesystem::path& scan_folder() const { return folder_; }
  // Sectors the scan could not read (skipped, counted).
  uint64_t unreadable_sectors() const { return unreadable_; }
  // The sector where the source stopped answering when the scan ended with 21 (the device was
  // removed or no longer opens); kNotLost otherwise. The scan was saved up to there.
  static constexpr uint64_t kNotLost = ~uint64_t{0};
  uint64_t lost_at() const { return lost_at_; }
  // True when the second phase read only the free clusters the quick engine reported.
  bool free_space_only() const { return free_mode_; }

  // How long the scan waits between checkpoints (tests shorten it).
  void set_checkpoint_interval(std::chrono::milliseconds interval) { checkpoint_every_ = interval; }

 private:
  // The share of progress the deep phase reports with (the quick phase's is the rest).
  static constexpr int kDeepShare = 90;
  struct Run {
    uint64_t position;  // sectors from the range's start
    uint64_t length;
  };
  // A file carved before the scan was stopped, met again while the scan continues.
  struct Known {
    uint64_t advance;  // sectors to move on by
    uint64_t end;      // one past its last sector
  };

  core::IFileRecoveryParse* Route(const core::FoundFileRecord& record);
  // Holds the range's boot sector against what the disk shows (fat/boot_check.h,
  // ntfs/boot_check.h) before the quick engine is trusted with the free space: one whose FAT,
  // root or clusters are not where it says is replaced by its backup copy when that one is
  // right, else not used at all (the deep FAT engine places the clusters by the folders); one
  // whose total is too small has the sectors after its end searched as well.
  void CheckBootSector();
  // A file found by name: its lower-case extension and its size.
  struct NamedStart {
    std::string extension;
    uint64_t size;
  };
  // Start sectors of the files the quick and deep engines found by name.
  const std::unordered_map<uint64_t, NamedStart>& NamedStarts();
  // A carved record that a file found by name already covers.
  bool FoundByName(const core::FoundFileRecord& carved);
  std::vector<Run> PlanRuns();
  int RunDeepPhase(const std::vector<Run>& runs, size_t first_run, uint64_t first_offset);
  // Examines `sectors` sectors at `lba`: metadata is skipped, the rest offered to carving.
  // Sets `overshoot` to sectors past the chunk that a carved file covers, or (on a stop) to
  // minus the sectors not yet examined.
  int Dispatch(const uint8_t* chunk, uint32_t sectors, uint64_t lba, int64_t* overshoot);
  int Report();
  int Checkpoint(bool force);
  void LoadKnownCarvings(uint64_t from_lba);

  // Deep records that repeat what the quick engine found: an NTFS file of the same record
  // sector, a FAT file of the same entry sector and first cluster, a FAT folder that the quick
  // engine walked.
  bool RepeatsQuickRecord(const core::FoundFileRecord& record);
  // Appends an engine's listing without such repeats.
  void AppendFiltered(core::IFileRecoveryParse& engine, const core::FoundFileRecord* parent,
                      uint32_t depth, core::RecordList* out);
  // Appends the deep engines' top-level listing, without repeats of the quick engine's.
  void AppendDeepListing(core::RecordList* out);

  fat::CProfessionalFatRecovery fat_;
  ntfs::CProfessionalNtfsRecovery ntfs_;
  filetype::CFileTypeRecovery carving_;
  std::unique_ptr<core::IFileRecoveryParse> quick_;
  disk::SectorDevice device_;
  bool open_ = false;
  int open_result_ = kErrInvalidHandle;
  std::filesystem::path path_;
  int disk_ = core::kImageDiskNumber;  // a disk number, or kImageDiskNumber for a path
  uint64_t start_ = 0;
  uint64_t count_ = 0;
  uint16_t drive_ = 0;
  uint32_t sector_size_ = disk::kImageSectorSize;

  core::ScanProgressFn scan_fn_ = nullptr;
  core::RecoverProgressFn recover_fn_ = nullptr;
  void* user_ = nullptr;
  core::CollectProgressFn collect_fn_ = nullptr;
  void* collect_user_ = nullptr;

  bool continue_ = false;
  core::ScanEntry saved_;
  // Set once the deep phase has gone through every run: the saved entry then counts the whole
  // range as done.
  bool finished_ = false;
  // The files the listing shows, counted when a scan ends (stopped or finished); UINT64_MAX
  // while it runs, when the engines' running count is saved instead.
  uint64_t listed_files_ = UINT64_MAX;
  std::filesystem::path folder_;
  bool free_mode_ = false;

  // Deep-phase position, saved at checkpoints.
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t run_position_ = 0;
  uint64_t run_length_ = 0;
  uint64_t offset_in_run_ = 0;
  uint64_t carved_before_ = 0;  // records of a reopened carving catalogue
  uint64_t unreadable_ = 0;
  uint32_t bad_reads_ = 0;  // failed reads in a row
  uint64_t lost_at_ = kNotLost;
  // Failed reads in a row with nothing read between them, and where the scan stood (offset in
  // the run, sectors done, sectors skipped) before the first of them.
  uint32_t empty_failures_ = 0;
  uint64_t streak_offset_ = 0;
  uint64_t streak_done_ = 0;
  uint64_t streak_unreadable_ = 0;
  int quick_failure_ = kOk;  // what the quick engine's scan answered, when it failed
  // Where the range's boot sector says its volume ends (sectors from the range's start; 0:
  // unknown), and what the disk shows against it, for the scan's note.
  uint64_t claimed_end_ = 0;
  std::string boot_note_;
  int32_t seconds_left_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_estimate_;
  std::chrono::steady_clock::time_point last_checkpoint_;
  std::chrono::milliseconds checkpoint_every_{30000};
  std::unordered_map<uint64_t, Known> known_;
  std::unordered_map<uint64_t, NamedStart> named_starts_;
  bool named_starts_ready_ = false;
  std::unordered_set<uint64_t> quick_record_sectors_;
  std::unordered_set<uint64_t> quick_fat_files_;
  std::unordered_set<uint64_t> quick_fat_folders_;
  bool quick_sectors_ready_ = false;
};

}  // namespace korvalin::combined

// The scan-log directory ("$XDG_DATA_HOME/Korvalin Pro/ScanLog"): one numbered folder per
// scan holding its catalogues, and the index file "config" that remembers, for every saved
// deep scan, its partition or image, its folder and how far it got.
//
// "config": an 8-byte counter (the number of the latest scan folder) followed by 1120-byte
// ScanEntry values, little-endian, no gaps. A trailing partial entry is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace korvalin::core {

inline constexpr size_t kScanEntrySize = 1120;
// Disk number of entries that describe an image file.
inline constexpr int32_t kImageDiskNumber = 128;

struct ScanEntry {
  int32_t disk_number = 0;       // 0: 128 for an image
  uint64_t start = 0;            // 8: partition start sector; 0 for an image
  uint64_t count = 0;            // 16: partition sector count
  uint64_t run_position = 0;     // 24: start of the run being scanned (sectors from start)
  uint64_t run_length = 0;       // 32
  uint64_t offset_in_run = 0;    // 40: sectors already scanned inside that run
  uint64_t sectors_done = 0;     // 48
  uint64_t files_found = 0;      // 56
  uint64_t volume_size = 0;      // 64: bytes; 0 for an image or when unknown
  uint64_t image_time = 0;       // 72: image's last-write time (FILETIME); 0 for a disk
  std::string image_path;        // 80: UTF-16 on disk, 260 units with the NUL
  std::string folder;            // 600: UTF-16 on disk, ends with "/"

  void Encode(uint8_t* out) const;  // kScanEntrySize bytes
  static ScanEntry Decode(const uint8_t* in);
};

class ScanLogStore {
 public:
  // The process-wide store; the first call builds the directory path from XDG_DATA_HOME and
  // loads the index.
  static ScanLogStore& Instance();
  // Forgets the loaded state so that the next Instance() loads again (tests change
  // XDG_DATA_HOME between cases).
  static void ResetForTesting();

  // How an image file is named in the index: its canonical path (absolute, links resolved),
  // so that every spelling of it finds the same saved scan.
  static std::string ImageKey(const std::filesystem::path& image);

  const std::filesystem::path& directory() const { return directory_; }
  // The scan-log folder that was not used because a link there leads to a place another user
  // owns (this run then keeps its scans in directory(), a private folder); empty normally.
  const std::filesystem::path& refused_directory() const { return refused_; }
  uint64_t counter() const { return counter_; }
  const std::vector<ScanEntry>& entries() const { return entries_; }

  // counter += 1, clears the matched flag, and deletes any leftover folder of the new number
  // (with its entry). A number whose folder another running process is scanning into is
  // skipped, so that two scans at the same time never share or delete each other's folder.
  void StartNewScanFolder();
  // The matched folder after a successful lookup, otherwise directory/counter/.
  std::filesystem::path CurrentScanFolder() const;

  // Finds the saved scan of a disk range or an image. A found entry whose volume size (disk)
  // or last-write time (image) no longer matches is deleted with its folder.
  bool FindSavedScanForDisk(int disk, uint64_t start, uint64_t count,
                            const std::filesystem::path& volume, ScanEntry* out);
  // An image entry also names the range of the image it covers (start 0 and the image's whole
  // sector count for an image of one partition; a partition's range inside a whole-disk image).
  bool FindSavedScanForImage(const std::filesystem::path& image, ScanEntry* out,
                             uint64_t start = 0, uint64_t count = 0);

  // Whether another process is scanning into `folder` now (it holds the folder's lock).
  bool ScanFolderInUse(const std::filesystem::path& folder) const;
  // Takes this process's lock on `folder`, the saved scan it continues, in place of any other
  // it held: 32 (sharing violation) when another process is scanning into it.
  int LockScanFolder(const std::filesystem::path& folder);
  // Why the saved scan last looked up for this source was found damaged and dropped, to be
  // started again ("its folder is missing"); empty when it was not. Emptied by the call.
  std::string TakeDamageNote();

  // Records the progress of a deep scan (overwriting the entry of the same source) and
  // rewrites the index, as it is on disk now: saves that other processes added or removed
  // while this one ran stay added or removed.
  int SaveScanEntry(const std::filesystem::path& volume, int disk, uint64_t start,
                    uint64_t count, uint64_t run_position, uint64_t run_length,
                    uint64_t offset_in_run, uint64_t sectors_done, uint64_t found,
                    const std::filesystem::path& folder, const std::filesystem::path& image);
  // Removes the entry of `folder` (compared without regard to case) and deletes the folder
  // with everything in it. The index reaches the file with the next WriteIndex.
  int DeleteSavedScan(const std::filesystem::path& folder);
  void GiveBackScanFolder();
  // The first name in `folder` that contains `prefix`, skipping names that start with ".";
  // `name` is left unchanged when none does.
  int FindCatalogueByPrefix(const std::string& prefix, std::string* name,
                            const std::filesystem::path& folder) const;
  // Writes the index through "config.tmp", flushed to disk, then renamed over "config", so
  // that the directory always holds a whole readable index.
  int WriteIndex();

  bool matched() const { return matched_; }

 private:
  ScanLogStore();
  void Load();
  // Reads the index again, as other processes left it.
  void Reload();
  // Why a saved scan cannot be what it claims: its folder is gone, or it claims files and
  // holds no catalogue with anything in it; empty when it looks whole.
  std::string DamageOf(const ScanEntry& entry) const;
  // The first entry `is_source` accepts: a match when its stamp (volume size, image time)
  // equals `stamp`; a stale entry is deleted with its folder.
  bool FindSavedScan(const std::function<bool(const ScanEntry&)>& is_source,
                     const std::function<uint64_t(const ScanEntry&)>& stamp_of, uint64_t stamp,
                     ScanEntry* out);
  std::filesystem::path FolderOf(uint64_t number) const;

  std::filesystem::path refused_;
  std::filesystem::path directory_;
  std::filesystem::path index_path_;
  std::filesystem::path temp_path_;
  std::vector<ScanEntry> entries_;
  uint64_t counter_ = 0;
  bool matched_ = false;
  std::filesystem::path matched_folder_;
  std::string damage_note_;
  // The lock this process holds on the folder it scans into (".lock" inside it).
  platform::Handle folder_lock_ = platform::kInvalidHandle;
};

// Size in bytes of the file system that holds `volume` (0 when unknown). Saved scans of a
// partition compare it to notice a reformat or a resize.
uint64_t VolumeSizeOf(const std::filesystem::path& volume);

// "PREFIX%lld_%d%d%d%d%2d": the start sector and the local year, month, day, hour and minute
// (not zero-padded; the minute right-aligned in two places with a blank).
std::string CatalogueName(const std::string& prefix, int64_t start_sector);

}  // namespace korvalin::core

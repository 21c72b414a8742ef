// CFastFatRecovery: the quick engine for FAT12, FAT16 and FAT32. It trusts the volume's boot
// sector and first FAT, walks the directory tree breadth first from the root (deleted folders
// included) and reports every deleted file, every file inside a deleted folder, and every
// deleted folder; live folders are written to the catalogue only when they lie on the path from
// the root to something reported.
// Found files are read back by following their cluster chain; deleted data, whose clusters the
// FAT shows free, is taken to run on through the free clusters that follow.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/catalogue_engine.h"
#include "disk/sector_device.h"
#include "fat/fat_geometry.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "platform/error_codes.h"

namespace korvalin::fat {

// Largest cluster that copy-out accepts (bytes); larger ones give 29.
inline constexpr uint64_t kMaxCopyCluster = 104857600;
// Bytes read at the partition start when opening.
inline constexpr uint32_t kBootReadBytes = 4096;

// The catalogue slots (listing, counts, paths, collect, copy-out, preview) are those of
// core::CCatalogueEngine; the root folder is the layout's root cluster (0 on FAT12/16).
class CFastFatRecovery : public core::CCatalogueEngine {
 public:
  CFastFatRecovery();

  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  // Opens sectors [start, start + count) of `device` (count 0 or past the device's end: up to
  // the end). A second open of an open engine does nothing and returns 0. Fails with the read's
  // error when the boot area cannot be read whole, and with 87 when the boot sector does not
  // describe a FAT volume this engine can walk; Scan then returns the same code. A boot sector
  // the disk disagrees with (fat/boot_check.h) gives way to its backup copy where the disk
  // agrees with that one; ScanNote says so.
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // With a saved catalogue's name (not empty): reopens it without reading the volume.
  int Scan(const std::string* saved_name) override;
  int GetNextFreeRun(uint64_t* position, uint64_t* length) override;
  int LoadVolumeBitmap() override;

  // How many deleted folders the last scan met whose clusters no longer hold a folder, said for
  // the user; empty when there were none.
  std::string ScanNote() override;

  // The layout read from the boot sector (valid after a successful open).
  const FatLayout& layout() const { return layout_; }

 protected:
  // A found file's cluster chain from its first cluster (OwnId), in clusters of ClusterSize
  // bytes from the data area at Aux.
  int OpenData(const core::FoundFileRecord& r, std::unique_ptr<core::FileDataSource>* out) override;
  uint32_t RootFolderId() const override { return layout_.root_cluster; }

 private:
  // A folder met during the scan, kept until the end decides whether it is written.
  struct PendingFolder {
    core::FoundFileRecord record;
    uint32_t parent = 0;  // first cluster of the folder that holds its entry
    uint32_t depth = 0;   // its own depth; the root is 0
  };

  // Reads `count` volume sectors starting at partition-relative volume sector `sector`,
  // staying inside the partition. 0, 87 (outside the partition) or the read's error.
  int ReadVolume(uint64_t sector, uint32_t count, uint8_t* buffer);
  uint64_t AbsoluteLba(uint64_t volume_sector) const;
  int WalkDirectory(uint32_t cluster);
  // Handles the entries of one directory block. True when the end marker was met.
  bool WalkEntries(const uint8_t* block, size_t bytes, uint64_t first_sector, uint32_t dir,
                   uint32_t depth, bool inside_deleted);
  void AddFolder(const uint8_t* e, std::string name, uint32_t dir, uint32_t depth,
                 bool inside_deleted);
  void AddFile(const uint8_t* e, std::string name, uint64_t meta_sector, uint32_t dir,
               uint32_t depth);
  // True when a file entry's size fits the data area and, unless it is empty, its first
  // cluster is one of the volume's; other entries name no data that could be copied.
  bool FileFitsVolume(const uint8_t* e) const;
  void MarkHits(uint32_t dir);
  uint32_t GuessFolderHighWord(uint16_t low);
  uint32_t GuessFileHighWord(uint16_t low, std::string_view extension);
  bool CheckContent(std::string_view name, uint32_t cluster);
  void FillTimes(const uint8_t* e, core::FoundFileRecord* r) const;
  int MaybeReportProgress();

  disk::SectorDevice device_;
  bool open_ = false;
  int open_result_ = kErrInvalidHandle;  // no source open yet
  uint64_t start_ = 0;                   // device sectors
  uint64_t count_ = 0;                   // device sectors
  uint16_t drive_ = 0;
  uint32_t ratio_ = 1;  // device sectors per volume sector
  FatLayout layout_;
  std::unique_ptr<FatTable> fat_;

  // Scan state.
  std::map<uint32_t, PendingFolder> folders_;
  std::deque<uint32_t> queue_;
  std::unordered_set<uint32_t> visited_;
  std::vector<uint32_t> hits_;
  std::unordered_set<uint32_t> hit_set_;
  LongNameAccumulator long_name_;
  std::vector<uint8_t> block_;
  uint64_t clusters_read_ = 0;
  uint64_t lost_folders_ = 0;
  // What the disk showed against the boot sector, and which copy was used.
  std::string boot_note_;
  uint64_t cluster_budget_ = 0;
  int scan_result_ = 0;
  std::chrono::steady_clock::time_point last_report_;
  int periodic_step_ = 0;

  // Allocation bitmap: bit K - 2 for cluster K, 1 = in use.
  std::vector<uint8_t> bitmap_;
  uint64_t bitmap_clusters_ = 0;
  bool bitmap_loaded_ = false;
};

}  // namespace korvalin::fat

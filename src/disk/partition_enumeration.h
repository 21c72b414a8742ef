// The list of what can be scanned: every partition with a recognised type on the platform's
// whole disks, every stretch of a disk longer than one cylinder that no partition covers (a
// deleted or damaged partition may lie there), and every disk without partitions as one entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error_codes.h"

namespace korvalin::disk {

enum class EntryKind { kPartition, kGap, kWholeDisk };

struct PartitionEntry {
  // This platform has no drive letters: every entry is numbered by its 1-based position in the
  // whole list.
  int number = 0;
  uint8_t partition_type = 0;  // MBR type byte; 7 NTFS, 11 FAT32, 6 FAT12/16 by file system
  int disk_number = -1;
  int partition_number = -1;   // 0 for gaps and whole disks
  uint64_t total_bytes = 0;
  uint64_t used_bytes = 0;
  uint64_t free_bytes = 0;
  uint64_t start = 0;          // first sector on the disk (the disk's sectors)
  uint64_t sector_count = 0;
  std::string fs_name;         // "NTFS", "FAT32", "FAT", or what the system reports
  std::string device;          // "/dev/sdb1"; the disk's node for gaps and whole disks
  std::string label;
  std::string mount_point;     // empty when not mounted
  EntryKind kind = EntryKind::kPartition;
  bool removable = false;
};

// Disk number → that disk's entries, by start.
using DiskMap = std::map<int, std::vector<PartitionEntry>>;

// Rebuilds the map from scratch. False when the system's disk list cannot be read.
bool EnumerateDisks(DiskMap* map);

// Walks the map disk by disk, entry by entry: 1 while entries remain.
struct EntryCursor {
  int disk = -1;
  size_t index = 0;
};
int NextEntry(const DiskMap& map, EntryCursor* cursor, PartitionEntry* entry);

// Rebuilds the map and appends every previous entry that has no entry of the same disk number
// and start any more.
void FindVanishedEntries(const std::vector<PartitionEntry>& previous, DiskMap* map,
                         std::vector<PartitionEntry>* vanished);

// A whole disk of the system's list that EnumerateDisks left out of `map` because this user
// cannot open it: its number, its name ("sdb"), the error, the system's own words for it
// ("Operation not permitted"), and whether the program runs as the administrator.
struct UnopenableDisk {
  int number = 0;
  std::string name;
  int error = 0;
  std::string reason;
  bool as_administrator = false;
  // Whether starting the program as root would open it: only when access was refused to a
  // user who is not root. Refused to root itself (a container, a security module, a program
  // that holds the disk exclusively), the reason is the system's and root is no answer.
  bool RootWouldOpen() const { return error == kErrAccessDenied && !as_administrator; }
  bool RefusedToAdministrator() const {
    return as_administrator && (error == kErrAccessDenied || error == kErrBusy);
  }
};
std::vector<UnopenableDisk> DisksThatCannotBeOpened(const DiskMap& map);

// 1 for a removable disk (the removable flag, or a USB or SD/MMC bus), 0 otherwise.
int IsRemovableDisk(int disk);

// The unallocated stretches of a disk of `disk_sectors` sectors longer than one cylinder,
// given its entries sorted by start. The search starts at `sectors_per_track` (the track
// before it never forms a gap).
std::vector<PartitionEntry> FindGaps(const std::vector<PartitionEntry>& sorted_entries,
                                     uint64_t disk_sectors, uint64_t sectors_per_track,
                                     uint64_t sectors_per_cylinder);

// The entry's partition type from the table's type and the file system: NTFS 7, FAT32 11,
// FAT12/16 6, otherwise the table's MBR type byte ("0x83"), 0 for GPT.
uint8_t PartitionTypeFor(const std::string& table_type, const std::string& fs_type,
                         const std::string& fs_version);

}  // namespace korvalin::disk

// What the system knows about block devices: the partitions of a whole disk (sysfs), the file
// system and label on a device (libblkid, also for unmounted devices), where a device is
// mounted, and whether a disk is removable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvalin::platform {

struct SysPartition {
  std::string name;      // "sdb1"
  int number = 0;        // partition number
  uint64_t start = 0;    // in 512-byte units, as sysfs gives it
  uint64_t sectors = 0;  // in 512-byte units
};

// The partitions sysfs shows for whole disk `disk` ("sdb"), sorted by start.
std::vector<SysPartition> ListSysPartitions(const std::string& disk);
// The disk's logical sector size (512 when unknown).
uint32_t DiskLogicalSectorSize(const std::string& disk);
// sysfs's removable flag, or a disk on a USB or SD/MMC bus.
bool IsRemovable(const std::string& disk);
// The size of block device `name` ("sdb") as the system counts it; 0 when not known.
uint64_t BlockDeviceBytes(const std::string& name);
// A text that changes when a block device comes or goes or changes its size.
std::string BlockDevicesSignature();

struct FileSystemProbe {
  std::string type;     // libblkid's TYPE ("ntfs", "vfat", "ext4", ...); empty when none
  std::string version;  // libblkid's VERSION ("FAT32", "FAT16", ...)
  std::string label;
  std::string part_type;  // the partition table's type of this partition ("0x7" or a GUID)
};
// Probes the device read-only; false when it cannot be opened.
bool ProbeFileSystem(const std::filesystem::path& device, FileSystemProbe* out);

// Mount point of the file system on device numbers (major, minor), or of the device node
// `device` (FUSE mounts name it as their source); empty when not mounted.
std::string MountPointOf(const std::filesystem::path& device);

}  // namespace korvalin::platform

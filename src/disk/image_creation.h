// Copying a disk, a partition or a range of sectors into an image file, sector by sector, and
// the checks on where the image may go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "disk/sector_device.h"

namespace korvalin::disk {

// Progress of an image copy: percent, sectors copied, total sectors, seconds left (-1 until
// there is an estimate; refreshed at most every 5 seconds). Answer kCancelled to stop.
using ImageProgressFn = int (*)(void* user, int percent, uint64_t copied, uint64_t total,
                                int64_t seconds_left);

// Copies `count` sectors from sector `first` of the disk or image at `source` (count 0: to the
// end of the device) into `destination`, 64 KiB per read and per write. The destination is made
// new (80 when anything stands at its path) unless `overwrite`, when an existing file is
// truncated first; a symbolic link there is refused either way. A partial image stays when the
// copy fails or is cancelled. Sectors the
// source cannot read are zeros in the image and counted in `unreadable` (when given): an image
// is made to get away from a failing disk, so its bad sectors must not end it. Returns 0,
// 87 (range beyond the device), 32 (the destination is the source itself: nothing is touched),
// the read's error when the source has gone, a system error, or kCancelled.
int CreateImage(const std::filesystem::path& source, uint64_t first, uint64_t count,
                const std::filesystem::path& destination, ImageProgressFn progress, void* user,
                UnreadableTally* unreadable = nullptr, bool overwrite = false);
// The same for whole disk number `disk` of the platform's list.
int CreateImage(int disk, uint64_t first, uint64_t count,
                const std::filesystem::path& destination, ImageProgressFn progress, void* user,
                UnreadableTally* unreadable = nullptr, bool overwrite = false);

enum class DestinationProblem {
  kNone,
  kOnSource,        // the image would be written onto the partition being imaged
  kFat32TooLarge,   // a FAT32 volume holds no file of more than 4 GiB
  kFatTooLarge,     // a FAT12/16 volume holds no file of more than 2 GiB
  kNotEnoughSpace,  // the free space is not larger than the image
};

// Decides whether an image of `image_bytes` may be written to a file system named `fs_name`
// ("FAT32", "FAT", "NTFS", "ext4", ...) with `free_bytes` free (`free_known` false when the
// free space could not be learned).
DestinationProblem CheckImageDestination(bool on_source, const std::string& fs_name,
                                         bool free_known, uint64_t free_bytes,
                                         uint64_t image_bytes);
const char* DestinationProblemText(DestinationProblem problem);

// The file-system name of the mount holding `path` as CheckImageDestination expects it: "FAT32"
// and "FAT" for vfat volumes, "NTFS", or the system's own name.
std::string DestinationFileSystemName(const std::filesystem::path& path);

}  // namespace korvalin::disk

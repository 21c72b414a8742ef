/*
 * Copies a sector range of a device or image into a file. It reads through ReadSectorsPastBadOnes
 * so that unreadable sectors are tallied instead of ending the copy, and it reports progress
 * through a callback that can stop the work. The disk-number overload only resolves the device
 * path and delegates. DestinationFileSystemName maps a mount's type onto the names
 * CheckImageDestination tests for, and DestinationProblemText words each verdict.
 */
#include "disk/image_creation.h"

#include <chrono>
#include <vector>

#include "disk/sector_device.h"
#include "platform/block_devices.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::disk {

namespace {

constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);

}  // namespace

int CreateImage(const std::filesystem::path& source, uint64_t first, uint64_t count,
                const std::filesystem::path& destination, ImageProgressFn progress, void* user,
                UnreadableTally* unreadable, bool overwrite) {
  // A local tally lets the copy always count into some tally, and the caller's tally is reset so
  // that it reflects this copy only.
  UnreadableTally own;
  if (unreadable == nullptr) unreadable = &own;
  *unreadable = {};
  SectorDevice device;
  int rc = OpenDevicePath(source, &device);
  if (rc != kOk) return rc;
  uint32_t sector_size = device.sector_size;
  if (count == 0) {
    // `first` is checked before the subtraction, which would otherwise wrap below zero.
    if (first > device.sector_count) return kErrInvalidParameter;
    count = device.sector_count - first;
  }
  // Written as a subtraction so that first + count cannot overflow. For example, with 1000
  // sectors, first 900 and count 200, 200 > 100 is rejected.
  if (first > device.sector_count || count > device.sector_count - first) {
    return kErrInvalidParameter;
  }
  // A new file, unless the user asked to replace one; never through a symbolic link. Opened
  // without truncating: when the destination is the source itself (another spelling of its
  // path, a hard link), nothing of it may be lost.
  platform::Handle out;
  if (platform::IsLink(destination)) return kErrCantResolveLink;
  rc = overwrite
           ? platform::OpenForWrite(destination, /*truncate=*/false, /*no_follow=*/true, 0644, &out)
           : platform::CreateNewFile(destination, 0644, &out);
  if (rc != kOk) return rc;
  // Checked before any truncation, so a hard link or another spelling of the source is closed
  // untouched.
  if (platform::SameFile(out, device.handle)) {
    platform::Close(out);
    return kErrSharingViolation;
  }
  // Truncated only when it holds something: ext4 writes back, at close, a file truncated to
  // nothing and then rewritten, which would cost a new image its write-behind.
  uint64_t existing = 0;
  // A failing GetSize also ends the copy here with its error.
  rc = platform::GetSize(out, &existing);
  if (rc == kOk && existing > 0) rc = platform::Truncate(out, 0);
  if (rc != kOk) {
    platform::Close(out);
    return rc;
  }

  const uint64_t total_bytes = count * sector_size;
  // For example, a 65536-byte chunk with 512-byte sectors gives 128 sectors per read.
  const uint32_t sectors_per_chunk = static_cast<uint32_t>(kChunkSize / sector_size);
  std::vector<uint8_t> buffer(kChunkSize);
  auto start = std::chrono::steady_clock::now();
  auto last_estimate = start;
  int64_t seconds_left = -1;
  uint64_t done = 0;  // sectors
  int result = kOk;
  while (done < count) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sectors_per_chunk, count - done));
    uint32_t got = 0;
    rc = ReadSectorsPastBadOnes(want, device, buffer.data(), first + done, sector_size,
                                UINT32_MAX, unreadable, &got);
    // Sectors read before a failure are still written and counted, so the partial image holds
    // everything that was read.
    if (got > 0) {
      int wrc = platform::WriteAll(out, buffer.data(), size_t{got} * sector_size);
      if (wrc != kOk) {
        result = wrc;
        break;
      }
      done += got;
    }
    // A read that returns no sectors and no error would loop forever, so it is reported as
    // kErrReadFault.
    if (rc != kOk || got == 0) {
      result = rc != kOk ? rc : kErrReadFault;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_estimate >= kEstimateInterval) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      // The rate is in bytes per second and is forced to at least 1 so that it never divides by
      // zero. For example, 600,000,000 bytes in 10 s of a 1,800,000,000-byte image gives
      // 60,000,000 B/s and an estimate of 20 s left.
      uint64_t rate = seconds > 0 ? done * sector_size / static_cast<uint64_t>(seconds) : 0;
      if (rate == 0) rate = 1;
      seconds_left = static_cast<int64_t>((total_bytes - done * sector_size) / rate);
      last_estimate = now;
    }
    if (progress) {
      int answer = progress(user, static_cast<int>(done * 100 / count), done, count,
                            seconds_left);
      // Any nonzero answer stops the copy and becomes the return value; the file written so far
      // stays.
      if (answer != 0) {
        result = answer;
        break;
      }
    }
  }
  platform::Close(out);
  return result;
}

int CreateImage(int disk, uint64_t first, uint64_t count,
                const std::filesystem::path& destination, ImageProgressFn progress, void* user,
                UnreadableTally* unreadable, bool overwrite) {
  std::filesystem::path node = platform::DiskDevicePath(disk);
  if (node.empty()) return kErrFileNotFound;
  return CreateImage(node, first, count, destination, progress, user, unreadable, overwrite);
}

DestinationProblem CheckImageDestination(bool on_source, const std::string& fs_name,
                                         bool free_known, uint64_t free_bytes,
                                         uint64_t image_bytes) {
  if (on_source) return DestinationProblem::kOnSource;
  // FAT32 is tested first because "FAT" is also a substring of "FAT32". The limits are 2^32 and
  // 2^31 bytes, so an image of exactly that size still passes.
  bool fat32 = fs_name.find("FAT32") != std::string::npos;
  if (fat32 && image_bytes > 4294967296ULL) return DestinationProblem::kFat32TooLarge;
  if (!fat32 && fs_name.find("FAT") != std::string::npos && image_bytes > 2147483648ULL) {
    return DestinationProblem::kFatTooLarge;
  }
  // The free space must be strictly larger than the image, and an unknown amount of free space
  // skips this check.
  if (free_known && free_bytes <= image_bytes) return DestinationProblem::kNotEnoughSpace;
  return DestinationProblem::kNone;
}

const char* DestinationProblemText(DestinationProblem problem) {
  switch (problem) {
    case DestinationProblem::kNone: return "";
    case DestinationProblem::kOnSource:
      return "the image would be written onto the partition being imaged";
    case DestinationProblem::kFat32TooLarge:
      return "the destination is a FAT32 volume, which holds no file larger than 4 GiB";
    case DestinationProblem::kFatTooLarge:
      return "the destination is a FAT12/16 volume, which holds no file larger than 2 GiB";
    case DestinationProblem::kNotEnoughSpace:
      return "the destination has not more free space than the image needs";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::string DestinationFileSystemName(const std::filesystem::path& path) {
  platform::MountInfo mount;
  if (platform::FindMountOf(path, &mount) != kOk) return {};
  // For vfat, msdos and FUSE mounts, the source device is probed to tell FAT32 from older FAT, or
  // to find NTFS behind FUSE. Only an absolute device path is probed.
  if (mount.fs_type == "vfat" || mount.fs_type == "msdos" || mount.fs_type.starts_with("fuse")) {
    platform::FileSystemProbe fs;
    if (!mount.source.empty() && mount.source[0] == '/' &&
        platform::ProbeFileSystem(mount.source, &fs)) {
      if (fs.type == "vfat" || fs.type == "msdos") return fs.version == "FAT32" ? "FAT32" : "FAT";
      if (fs.type == "ntfs") return "NTFS";
    }
    // If the probe fails, a vfat or msdos mount is reported as plain "FAT". A FUSE mount falls
    // through and returns its own type name.
    if (mount.fs_type == "vfat" || mount.fs_type == "msdos") return "FAT";
  }
  if (mount.fs_type == "ntfs" || mount.fs_type == "ntfs3") return "NTFS";
  return mount.fs_type;
}

}  // namespace korvalin::disk

/*
 * Decides whether a destination lies on the device being recovered or imaged, and whether an image
 * may be written to a path. DestinationOnSource compares the device numbers of the destination's
 * mount, and of the node it was mounted from, with the source's numbers; for an image file it
 * compares canonical paths, including the loop devices' backing files. ImageOutputProblem runs its
 * path checks first, then builds a Partition for DestinationOnSource and passes that answer, with
 * the free space, to disk::CheckImageDestination. MeasureImageSource opens the device only to size
 * a sector range.
 */
#include "combined/destination_check.h"

#include "core/text_format.h"
#include "disk/image_creation.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::combined {

namespace {

// Empty when the path cannot be resolved, for example because it does not exist. Callers take an
// empty image path to mean no match.
std::string Canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? std::string() : c.string();
}

}  // namespace

bool DestinationOnSource(const std::filesystem::path& destination, const Partition& p) {
  platform::MountInfo mount;
  // When the mount cannot be found, the destination is reported as not on the source.
  if (platform::FindMountOf(destination, &mount) != kOk) return false;
  // The devices the destination's file system lives on: its own numbers, and the node it was
  // mounted from (a FUSE mount has anonymous numbers of its own).
  std::vector<std::pair<uint32_t, uint32_t>> devices = {{mount.dev_major, mount.dev_minor}};
  uint32_t maj = 0, min = 0;
  if (platform::BlockDeviceNumbers(mount.source, &maj, &min)) devices.emplace_back(maj, min);

  if (p.is_image) {
    std::string image = Canonical(p.device);
    if (image.empty()) return false;
    // Covers a FUSE mount whose source is the image file itself.
    if (Canonical(mount.source) == image) return true;
    for (auto [a, b] : devices) {
      std::string backing = platform::LoopBackingFile(a, b);
      if (!backing.empty() && Canonical(backing) == image) return true;
    }
    return false;
  }
  uint32_t src_major = 0, src_minor = 0;
  if (!platform::BlockDeviceNumbers(p.device, &src_major, &src_minor)) return false;
  // True when the source is itself a whole disk, that is, its own numbers map back to its own
  // name. A destination on any partition of that disk then counts, for example source sda with a
  // destination on sda2.
  bool whole_disk = platform::WholeDiskOf(src_major, src_minor) == p.device.filename().string();
  for (auto [a, b] : devices) {
    if (a == src_major && b == src_minor) return true;
    if (whole_disk && platform::WholeDiskOf(a, b) == p.device.filename().string()) return true;
  }
  return false;
}

std::string ImageOutputProblem(const std::filesystem::path& device, bool device_is_image,
                               const std::filesystem::path& out, uint64_t image_bytes,
                               bool overwrite) {
  const std::filesystem::path folder = out.parent_path();
  if (!platform::IsDirectory(folder)) return "the folder " + folder.string() + " does not exist";
  // Whoever planted a link there would choose what gets written over.
  if (platform::IsLink(out)) return "is a symbolic link: an image is never written through one";
  // Never an image over its own source: the same file, or the file behind a loop device.
  const std::string backing = platform::BackingFileOf(device);
  if (platform::SameFile(device, out) || (!backing.empty() && platform::SameFile(backing, out))) {
    return "is the source itself";
  }
  if (!overwrite && platform::Exists(out)) return "exists already (--overwrite replaces it)";
  Partition source;
  source.device = device;
  source.is_image = device_is_image;
  // The folder is checked, not `out`, because `out` may not exist yet.
  const bool on_source = DestinationOnSource(folder, source);
  uint64_t free_bytes = 0;
  const bool free_known = platform::GetFreeBytes(folder, &free_bytes, nullptr) == kOk;
  // The space an existing destination holds is given back when it is truncated.
  std::error_code ec;
  // For example, 10 GB free plus an existing 4 GB file to be truncated counts as 14 GB available.
  uint64_t existing = platform::Exists(out) ? std::filesystem::file_size(out, ec) : 0;
  // A size that cannot be read counts as nothing given back.
  if (ec) existing = 0;
  const disk::DestinationProblem problem =
      disk::CheckImageDestination(on_source, disk::DestinationFileSystemName(folder), free_known,
                                  free_bytes + existing, image_bytes);
  if (problem == disk::DestinationProblem::kNone) return {};
  return std::string(disk::DestinationProblemText(problem)) + " (" + core::FormatSize(image_bytes) +
         " needed)";
}

int MeasureImageSource(const std::filesystem::path& device, uint64_t start, uint64_t count,
                       ImageSource* out) {
  disk::SectorDevice dev;
  if (const int rc = disk::OpenDevicePath(device, &dev); rc != kOk) return rc;
  out->device_sectors = dev.sector_count;
  out->is_image = !platform::IsBlockDevice(dev.handle);
  // For example, start 100 on a 1000-sector device gives 900 sectors. A start at or past the end
  // gives 0.
  if (count == 0) count = start < dev.sector_count ? dev.sector_count - start : 0;
  out->start = start;
  out->count = count;
  out->bytes = count * dev.sector_size;
  // `start` is checked first so that `sector_count - start` cannot wrap, and an empty range is
  // never in range.
  out->in_range = start < dev.sector_count && count <= dev.sector_count - start && count != 0;
  return kOk;
}

}  // namespace korvalin::combined

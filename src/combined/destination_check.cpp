#include "combined/destination_check.h"

#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::combined {

namespace {

std::string Canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? std::string() : c.string();
}

}  // namespace

bool DestinationOnSource(const std::filesystem::path& destination, const Partition& p) {
  platform::MountInfo mount;
  if (platform::FindMountOf(destination, &mount) != kOk) return false;
  // The devices the destination's file system lives on: its own numbers, and the node it was
  // mounted from (a FUSE mount has anonymous numbers of its own).
  std::vector<std::pair<uint32_t, uint32_t>> devices = {{mount.dev_major, mount.dev_minor}};
  uint32_t maj = 0, min = 0;
  if (platform::BlockDeviceNumbers(mount.source, &maj, &min)) devices.emplace_back(maj, min);

  if (p.is_image) {
    std::string image = Canonical(p.device);
    if (image.empty()) return false;
    if (Canonical(mount.source) == image) return true;
    for (auto [a, b] : devices) {
      std::string backing = platform::LoopBackingFile(a, b);
      if (!backing.empty() && Canonical(backing) == image) return true;
    }
    return false;
  }
  uint32_t src_major = 0, src_minor = 0;
  if (!platform::BlockDeviceNumbers(p.device, &src_major, &src_minor)) return false;
  bool whole_disk = platform::WholeDiskOf(src_major, src_minor) ==
                    p.device.filename().string();
  for (auto [a, b] : devices) {
    if (a == src_major && b == src_minor) return true;
    if (whole_disk && platform::WholeDiskOf(a, b) == p.device.filename().string()) return true;
  }
  return false;
}

}  // namespace korvalin::combined

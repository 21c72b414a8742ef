// The Linux block-device layer: sysfs (whole disks, partitions, loop devices), libblkid
// (file systems and labels) and the mount table.
#include <blkid/blkid.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/block_devices.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::platform {

namespace {

// Returns only the first line of a sysfs attribute, without its newline. A file that cannot be
// opened leaves the stream failed, so the result is empty.
std::string ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// Empty or unparsable text yields 0, so a missing attribute and a real 0 look the same; callers
// treat 0 as unknown.
uint64_t ReadNumber(const std::filesystem::path& path) {
  std::string s = ReadLine(path);
  try {
    return s.empty() ? 0 : std::stoull(s);
  } catch (...) {
    return 0;
  }
}

// strnlen stops at the first NUL within `len`, so a terminating zero counted in the length is not
// copied into the string.
std::string LookUp(blkid_probe probe, const char* name) {
  const char* value = nullptr;
  size_t len = 0;
  if (blkid_probe_lookup_value(probe, name, &value, &len) != 0 || value == nullptr) return {};
  return std::string(value, strnlen(value, len));
}

}  // namespace

// Only entries of /sys/block/DISK that hold a "partition" attribute are partitions; the rest
// (queue, holders, ...) are skipped. An unknown disk sets `ec`, the loop runs zero times and the
// list is empty.
std::vector<SysPartition> ListSysPartitions(const std::string& disk) {
  std::vector<SysPartition> parts;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path("/sys/block") / disk;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (!std::filesystem::exists(e.path() / "partition")) continue;
    SysPartition p;
    p.name = e.path().filename().string();
    p.number = static_cast<int>(ReadNumber(e.path() / "partition"));
    p.start = ReadNumber(e.path() / "start");
    p.sectors = ReadNumber(e.path() / "size");
    parts.push_back(p);
  }
  // Directory order is unspecified, so the list is sorted by start sector.
  std::sort(parts.begin(), parts.end(),
            [](const SysPartition& a, const SysPartition& b) { return a.start < b.start; });
  return parts;
}

uint32_t DiskLogicalSectorSize(const std::string& disk) {
  uint64_t n =
      ReadNumber(std::filesystem::path("/sys/block") / disk / "queue" / "logical_block_size");
  // An unreadable or zero value falls back to 512.
  return n == 0 ? 512 : static_cast<uint32_t>(n);
}

bool IsRemovable(const std::string& disk) {
  std::filesystem::path dir = std::filesystem::path("/sys/block") / disk;
  if (ReadNumber(dir / "removable") == 1) return true;
  // mmcblk devices count as removable even when their flag says 0.
  if (disk.starts_with("mmcblk")) return true;
  std::error_code ec;
  std::string real = std::filesystem::canonical(dir, ec).string();
  // The canonical path of /sys/block/DISK runs through its bus, so a "/usb" or "/mmc" part marks a
  // removable disk. If it cannot be resolved, the path is empty and the answer is false.
  return real.find("/usb") != std::string::npos || real.find("/mmc") != std::string::npos;
}

// `*out` is cleared first, so fields stay empty unless the probe succeeds. Only a safeprobe result
// of 0 fills them; any other result still returns true, since false means only that the device
// could not be opened.
bool ProbeFileSystem(const std::filesystem::path& device, FileSystemProbe* out) {
  *out = {};
  // libblkid opens the device read-only.
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (probe == nullptr) return false;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe,
                                    BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_VERSION);
  blkid_probe_enable_partitions(probe, 1);
  // Entry details are what make PART_ENTRY_TYPE available to LookUp.
  blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
  if (blkid_do_safeprobe(probe) == 0) {
    out->type = LookUp(probe, "TYPE");
    out->version = LookUp(probe, "VERSION");
    out->label = LookUp(probe, "LABEL");
    out->part_type = LookUp(probe, "PART_ENTRY_TYPE");
  }
  blkid_free_probe(probe);
  return true;
}

// A mount matches by the device numbers of a block node, or else by the canonical path of a source
// beginning with '/'. The second match covers FUSE mounts, whose device numbers are not the
// disk's. The first mount that matches wins.
std::string MountPointOf(const std::filesystem::path& device) {
  uint32_t maj = 0, min = 0;
  bool is_block = BlockDeviceNumbers(device, &maj, &min);
  std::error_code ec;
  std::string canon = std::filesystem::canonical(device, ec).string();
  for (const MountInfo& m : ReadMounts()) {
    bool same = is_block && m.dev_major == maj && m.dev_minor == min;
    if (!same && !m.source.empty() && m.source[0] == '/') {
      std::string src = std::filesystem::canonical(m.source, ec).string();
      same = !ec && src == canon;
    }
    if (same) return m.mount_point;
  }
  return {};
}

std::vector<std::string> ListWholeDisks() {
  std::vector<std::string> disks;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("ram") || name.starts_with("zram")) continue;
    if (name.starts_with("loop")) {
      // A loop device with no backing file is unused and is not listed.
      if (ReadLine(entry.path() / "loop" / "backing_file").empty()) continue;
    }
    disks.push_back(name);
  }
  // Sorting by name keeps disk number N the same between calls while devices stay unchanged.
  std::sort(disks.begin(), disks.end());
  return disks;
}

std::filesystem::path DiskDevicePath(int disk) {
  auto disks = ListWholeDisks();
  // The list is rebuilt on every call, so a number refers to the disks present now.
  if (disk < 0 || static_cast<size_t>(disk) >= disks.size()) return {};
  return std::filesystem::path("/dev") / disks[static_cast<size_t>(disk)];
}

std::string WholeDiskOf(uint32_t maj, uint32_t min) {
  std::error_code ec;
  std::filesystem::path sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  auto real = std::filesystem::canonical(sys, ec);
  if (ec) return {};
  // A partition's sysfs directory sits inside its disk's, so 8:17 resolving to .../block/sdb/sdb1
  // gives "sdb".
  if (std::filesystem::exists(real / "partition")) return real.parent_path().filename().string();
  return real.filename().string();
}

std::string BackingFileOf(const std::filesystem::path& device) {
  uint32_t maj = 0, min = 0;
  if (!BlockDeviceNumbers(device, &maj, &min)) return {};
  std::string backing = LoopBackingFile(maj, min);
  if (!backing.empty()) return backing;
  // A partition of a loop device (loop0p1) is not a loop device itself, so its whole disk's
  // backing file is read instead.
  std::string disk = WholeDiskOf(maj, min);
  if (disk.empty()) return {};
  return ReadLine(std::filesystem::path("/sys/block") / disk / "loop" / "backing_file");
}

std::string LoopBackingFile(uint32_t maj, uint32_t min) {
  std::filesystem::path sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  return ReadLine(sys / "loop" / "backing_file");
}

uint64_t BlockDeviceBytes(const std::string& name) {
  std::ifstream in("/sys/block/" + name + "/size");
  uint64_t sectors = 0;
  // sysfs counts 512-byte units whatever the logical sector size, so 1953525168 gives
  // 1000204886016 bytes.
  return in >> sectors ? sectors * 512 : 0;
}

std::string BlockDevicesSignature() {
  std::string signature;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/block", ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in("/sys/block/" + name + "/size");
    std::string size;
    in >> size;
    // A device whose size cannot be read adds "name=;", so it still shows up in the signature.
    signature += name + "=" + size + ";";
  }
  return signature;
}

}  // namespace korvalin::platform

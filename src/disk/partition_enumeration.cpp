#include "disk/partition_enumeration.h"

#include <algorithm>

#include "platform/block_devices.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::disk {

namespace {

std::string FileSystemName(const platform::FileSystemProbe& fs) {
  if (fs.type == "ntfs") return "NTFS";
  if (fs.type == "vfat" || fs.type == "msdos") return fs.version == "FAT32" ? "FAT32" : "FAT";
  return fs.type;
}

void SortByStart(std::vector<PartitionEntry>* entries) {
  std::stable_sort(entries->begin(), entries->end(),
                   [](const PartitionEntry& a, const PartitionEntry& b) {
                     return static_cast<int64_t>(a.start) < static_cast<int64_t>(b.start);
                   });
}

}  // namespace

uint8_t PartitionTypeFor(const std::string& table_type, const std::string& fs_type,
                         const std::string& fs_version) {
  if (fs_type == "ntfs") return 7;
  if (fs_type == "vfat" || fs_type == "msdos") return fs_version == "FAT32" ? 11 : 6;
  if (table_type.starts_with("0x")) {
    try {
      unsigned long v = std::stoul(table_type.substr(2), nullptr, 16);
      return v <= 0xFF ? static_cast<uint8_t>(v) : 0;
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

std::vector<PartitionEntry> FindGaps(const std::vector<PartitionEntry>& sorted_entries,
                                     uint64_t disk_sectors, uint64_t sectors_per_track,
                                     uint64_t sectors_per_cylinder) {
  std::vector<PartitionEntry> gaps;
  auto gap = [&](uint64_t from, uint64_t to) {
    PartitionEntry g;
    g.kind = EntryKind::kGap;
    g.partition_number = 0;
    g.start = from;
    g.sector_count = to - from;
    gaps.push_back(g);
  };
  uint64_t position = sectors_per_track;
  for (const PartitionEntry& e : sorted_entries) {
    if (e.start > position && e.start - position > sectors_per_cylinder) gap(position, e.start);
    position = std::max(position, e.start + e.sector_count);
  }
  if (disk_sectors > position && disk_sectors - position > sectors_per_cylinder) {
    gap(position, disk_sectors);
  }
  return gaps;
}

bool EnumerateDisks(DiskMap* map) {
  map->clear();
  std::vector<std::string> disks = platform::ListWholeDisks();
  for (size_t n = 0; n < disks.size(); ++n) {
    const std::string& name = disks[n];
    int disk_number = static_cast<int>(n);
    std::string node = "/dev/" + name;
    uint32_t sector_size = platform::DiskLogicalSectorSize(name);
    bool removable = platform::IsRemovable(name);
    std::vector<PartitionEntry> entries;
    for (const platform::SysPartition& sp : platform::ListSysPartitions(name)) {
      PartitionEntry e;
      e.disk_number = disk_number;
      e.partition_number = sp.number;
      e.device = "/dev/" + sp.name;
      e.removable = removable;
      // sysfs counts 512-byte units whatever the disk's sector size.
      e.start = sp.start * 512 / sector_size;
      e.sector_count = sp.sectors * 512 / sector_size;
      platform::FileSystemProbe fs;
      platform::ProbeFileSystem(e.device, &fs);
      e.partition_type = PartitionTypeFor(fs.part_type, fs.type, fs.version);
      if (e.partition_type == 0) continue;  // nothing this program knows how to list
      e.fs_name = FileSystemName(fs);
      e.label = fs.label;
      e.mount_point = platform::MountPointOf(e.device);
      uint64_t length = e.sector_count * sector_size;
      if (e.mount_point.empty() ||
          platform::GetFreeBytes(e.mount_point, &e.free_bytes, &e.total_bytes) != kOk) {
        e.total_bytes = length;
        e.free_bytes = 0;
      }
      e.used_bytes = e.total_bytes - std::min(e.free_bytes, e.total_bytes);
      entries.push_back(e);
    }
    SortByStart(&entries);

    platform::Handle h;
    if (platform::OpenReadOnly(node, &h) != kOk) {
      if (!entries.empty()) (*map)[disk_number] = std::move(entries);
      continue;
    }
    platform::Geometry geo;
    int geo_rc = platform::QueryGeometry(h, &geo);
    platform::Close(h);
    if (geo_rc != kOk) {
      if (!entries.empty()) (*map)[disk_number] = std::move(entries);
      continue;
    }
    uint64_t per_cylinder = uint64_t{geo.heads} * geo.sectors_per_track;
    uint64_t disk_sectors = geo.cylinders * per_cylinder;
    auto fill_blank = [&](PartitionEntry& g, EntryKind kind) {
      g.kind = kind;
      g.disk_number = disk_number;
      g.partition_number = 0;
      g.device = node;
      g.removable = removable;
      g.total_bytes = g.sector_count * sector_size;
      g.free_bytes = g.total_bytes;
      g.used_bytes = 0;
    };
    if (entries.empty() && platform::ListSysPartitions(name).empty()) {
      PartitionEntry whole;
      whole.start = 0;
      whole.sector_count = disk_sectors;
      fill_blank(whole, EntryKind::kWholeDisk);
      entries.push_back(whole);
    } else {
      for (PartitionEntry& g : FindGaps(entries, disk_sectors, geo.sectors_per_track,
                                        per_cylinder)) {
        fill_blank(g, EntryKind::kGap);
        entries.push_back(g);
      }
    }
    SortByStart(&entries);
    (*map)[disk_number] = std::move(entries);
  }
  int counter = 1;
  for (auto& [disk, entries] : *map) {
    for (PartitionEntry& e : entries) e.number = counter++;
  }
  return true;
}

int NextEntry(const DiskMap& map, EntryCursor* cursor, PartitionEntry* entry) {
  auto it = cursor->disk < 0 ? map.begin() : map.lower_bound(cursor->disk);
  for (; it != map.end(); ++it) {
    if (it->first != cursor->disk) {
      cursor->disk = it->first;
      cursor->index = 0;
    }
    if (cursor->index < it->second.size()) {
      *entry = it->second[cursor->index++];
      return 1;
    }
  }
  return 0;
}

void FindVanishedEntries(const std::vector<PartitionEntry>& previous, DiskMap* map,
                         std::vector<PartitionEntry>* vanished) {
  EnumerateDisks(map);
  for (const PartitionEntry& old : previous) {
    bool present = false;
    auto it = map->find(old.disk_number);
    if (it != map->end()) {
      for (const PartitionEntry& e : it->second) present = present || e.start == old.start;
    }
    if (!present) vanished->push_back(old);
  }
}

std::vector<UnopenableDisk> DisksThatCannotBeOpened(const DiskMap& map) {
  std::vector<UnopenableDisk> out;
  const std::vector<std::string> names = platform::ListWholeDisks();
  for (size_t n = 0; n < names.size(); ++n) {
    if (map.count(static_cast<int>(n)) != 0) continue;
    platform::Handle h;
    const int rc = platform::OpenReadOnly("/dev/" + names[n], &h);
    const std::string reason = platform::LastSystemErrorText();
    if (rc == kOk) {
      platform::Close(h);
      continue;
    }
    out.push_back({static_cast<int>(n), names[n], rc, reason, platform::IsAdministrator()});
  }
  return out;
}

int IsRemovableDisk(int disk) {
  std::vector<std::string> disks = platform::ListWholeDisks();
  if (disk < 0 || static_cast<size_t>(disk) >= disks.size()) return 0;
  return platform::IsRemovable(disks[static_cast<size_t>(disk)]) ? 1 : 0;
}

}  // namespace korvalin::disk

#include "fat/boot_check.h"

#include <algorithm>

#include "disk/little_endian.h"
#include "fat/boot_sector.h"
#include "fat/directory_entry.h"
#include "fat/fat_geometry.h"
#include "platform/error_codes.h"

namespace korvalin::fat {

namespace {

// Folders of the root whose "." entries are looked at, and the root sectors read for them.
constexpr int kFoldersChecked = 8;
constexpr uint32_t kRootSectorsRead = 64;
// A FAT with room for this many more clusters than the total leaves (a quarter more, and a
// thousand beyond) tells of a total cut short: formatters size the FAT to the volume.
constexpr uint64_t kSlackClusters = 1024;

// One volume sector (`ratio` device sectors) at device sector `lba`.
bool ReadVolumeSector(disk::SectorDevice& device, uint64_t lba, uint32_t ratio,
                      std::vector<uint8_t>* out) {
  const uint32_t ss = device.sector_size;
  out->assign(size_t{ratio} * ss, 0);
  uint32_t got = 0;
  return lba < device.sector_count && ratio <= device.sector_count - lba &&
         disk::ReadSectors(ratio, device, out->data(), lba, ss, &got) == kOk && got == ratio;
}

// The media byte and end marks that open every FAT: F8 FF FF (FAT12), F8 FF FF FF (FAT16),
// F8 FF FF 0F (FAT32); the media byte 0xF0 or above. FAT16 keeps two flags in the top bits of
// its second entry (a volume not cleanly unmounted, one with errors): they may be clear.
bool OpensAFat(const std::vector<uint8_t>& s, FatType type) {
  if (s.size() < 4 || s[0] < 0xF0 || s[1] != 0xFF || s[2] != 0xFF) return false;
  if (type == FatType::kFat16) return (s[3] & 0x3F) == 0x3F;
  if (type == FatType::kFat32) return (s[3] & 0x0F) == 0x0F;
  return true;
}

// Whether a sector that should open a folder holds folder entries: every entry up to the end
// mark plausible as one of a folder (long-name pieces aside), or nothing at all (an empty
// root). Lenient where the deep scan's test of raw sectors is strict: a folder of the volume's
// own keeps entries that test rejects (deleted long-name pieces, files without archive bit).
bool HoldsFolderEntries(const std::vector<uint8_t>& s) {
  uint32_t plausible = 0, not_plausible = 0;
  for (size_t off = 0; off + kEntrySize <= s.size(); off += kEntrySize) {
    const uint8_t* e = s.data() + off;
    if (e[0] == 0) break;
    if (IsLongNameEntry(e)) continue;
    const uint8_t* next = off + 2 * kEntrySize <= s.size() ? e + kEntrySize : nullptr;
    if (IsPlausibleEntry(e, next, EntrySource::kDirectory)) {
      ++plausible;
    } else {
      ++not_plausible;
    }
  }
  return not_plausible == 0 || (plausible > 0 && not_plausible * 4 <= plausible);
}

}  // namespace

FatBootCheck CheckFatBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                const uint8_t* boot) {
  FatBootCheck check;
  FatLayout layout;
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  if (!IsFatBootSector(boot) || !DeriveFatLayout(boot, &layout)) {
    check.disagreement = "its values describe no volume";
    return check;
  }
  if (layout.bytes_per_sector < ss || layout.bytes_per_sector % ss != 0) {
    check.disagreement = "it gives " + std::to_string(layout.bytes_per_sector) +
                         " bytes per sector; the disk's sectors hold " + std::to_string(ss);
    return check;
  }
  const uint32_t ratio = layout.bytes_per_sector / ss;
  check.claimed_sectors = layout.total_sectors * ratio;
  const auto at = [&](uint64_t volume_sector) { return volume_start + volume_sector * ratio; };
  std::vector<uint8_t> sector;

  // The FATs.
  const uint64_t fat_lba = at(layout.reserved_sectors);
  if (!ReadVolumeSector(device, fat_lba, ratio, &sector) || !OpensAFat(sector, layout.type)) {
    check.disagreement = "no FAT begins at sector " + std::to_string(fat_lba) +
                         ", where it puts the first (" +
                         std::to_string(layout.reserved_sectors) + " reserved sectors)";
    return check;
  }
  if (layout.fat_count >= 2) {
    const uint64_t second = at(uint64_t{layout.reserved_sectors} + layout.fat_sectors);
    if (!ReadVolumeSector(device, second, ratio, &sector) || !OpensAFat(sector, layout.type)) {
      check.disagreement = "no FAT begins at sector " + std::to_string(second) +
                           ", where it puts the second (FATs of " +
                           std::to_string(layout.fat_sectors) + " sectors)";
      return check;
    }
  }

  // The root folder.
  const uint64_t root_sector = layout.type == FatType::kFat32
                                   ? (layout.IsValidCluster(layout.root_cluster)
                                          ? layout.ClusterSector(layout.root_cluster)
                                          : UINT64_MAX)
                                   : layout.root_start;
  std::vector<uint8_t> root;
  const uint32_t root_sectors =
      std::min(kRootSectorsRead, layout.type == FatType::kFat32 ? layout.sectors_per_cluster
                                                                : layout.root_sectors);
  if (root_sector == UINT64_MAX ||
      !ReadVolumeSector(device, at(root_sector), ratio * std::max(1u, root_sectors), &root)) {
    check.disagreement = "its root folder lies outside the disk";
    return check;
  }
  const std::vector<uint8_t> first_root(root.begin(), root.begin() + layout.bytes_per_sector);
  if (!HoldsFolderEntries(first_root)) {
    check.disagreement = "sector " + std::to_string(at(root_sector)) +
                         ", where it puts the root folder, holds no folder entries";
    return check;
  }

  // The folders the root lists begin where their clusters lie.
  int checked = 0, placed = 0;
  for (size_t off = 0; off + kEntrySize <= root.size() && checked < kFoldersChecked;
       off += kEntrySize) {
    const uint8_t* e = root.data() + off;
    if (e[0] == 0) break;
    if (IsDeletedEntry(e) || IsLongNameEntry(e) || e[0] == '.' ||
        (EntryAttributes(e) & (kAttrDirectory | kAttrVolumeLabel)) != kAttrDirectory) {
      continue;
    }
    const uint32_t cluster =
        layout.type == FatType::kFat32 ? EntryCluster32(e) & 0x0FFFFFFF : EntryClusterLow(e);
    ++checked;
    if (!layout.IsValidCluster(cluster) ||
        !ReadVolumeSector(device, at(layout.ClusterSector(cluster)), ratio, &sector)) {
      continue;
    }
    const uint32_t names = layout.type == FatType::kFat32 ? EntryCluster32(sector.data()) & 0x0FFFFFFF
                                                          : EntryClusterLow(sector.data());
    if (IsDotPairSector(sector.data()) && names == cluster) ++placed;
  }
  if (checked > 0 && placed == 0) {
    check.disagreement = "the folders its root lists do not begin where its " +
                         std::to_string(layout.sectors_per_cluster) +
                         " sectors per cluster put them";
    return check;
  }
  check.placement_ok = true;

  // The total, against the FAT's room.
  const uint32_t bits = layout.type == FatType::kFat12 ? 12 : layout.type == FatType::kFat16 ? 16 : 32;
  const uint64_t room = uint64_t{layout.fat_sectors} * layout.bytes_per_sector * 8 / bits;
  const uint64_t counted = layout.cluster_count;
  if (room > 2 && room - 2 > counted + counted / 4 + kSlackClusters) {
    check.total_disputed = true;
    check.disagreement = "it counts " + std::to_string(layout.total_sectors) +
                         " sectors, but its FAT has room for " + std::to_string(room - 2) +
                         " clusters, not " + std::to_string(counted);
  }
  return check;
}

FatBootChoice ChooseFatBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                  const std::vector<uint8_t>& area) {
  FatBootChoice choice;
  choice.area = area;
  if (area.size() < 512) return choice;
  choice.check = CheckFatBootSector(device, volume_start, area.data());
  choice.trusted = choice.check.placement_ok;
  if (choice.trusted) return choice;
  choice.note = "The boot sector disagrees with what the disk shows: " +
                choice.check.disagreement;
  // A FAT32 volume keeps a copy of its boot sector at sector 6 (or where the boot sector says).
  constexpr uint32_t kUsualBackup = 6;
  std::vector<uint32_t> places = {kUsualBackup};
  const uint16_t named = le16(area.data(), 50);
  if (named != 0 && named != kUsualBackup && named < 32) places.push_back(named);
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  for (uint32_t place : places) {
    const uint64_t lba = volume_start + place;
    std::vector<uint8_t> sector;
    if (!ReadVolumeSector(device, lba, 1, &sector) || sector.size() < 512 ||
        !IsFatBootSector(sector.data()) || !bytes_equal(sector.data(), 82, "FAT32   ", 8)) {
      continue;
    }
    const FatBootCheck of_backup = CheckFatBootSector(device, volume_start, sector.data());
    if (!of_backup.placement_ok) continue;
    std::copy(sector.begin(), sector.begin() + std::min<size_t>(ss, area.size()),
              choice.area.begin());
    choice.check = of_backup;
    choice.trusted = true;
    choice.note += "; its backup copy at sector " + std::to_string(lba) +
                   " agrees with the disk and was used.";
    return choice;
  }
  choice.note += ".";
  return choice;
}

}  // namespace korvalin::fat

/*
 * Compares a partition's volume with what the source holds and words any boot-sector disagreement.
 * Both reopen the device and read the boot area at the partition's start. Only NTFS and FAT are
 * examined; other classes give an unknown size or an empty message. FirstDataSector places a found
 * file's first data sector from the fields its engine recorded.
 */
#include "combined/volume_extent.h"

#include <algorithm>
#include <vector>

#include "combined/file_systems.h"
#include "fat/boot_check.h"
#include "fat/boot_sector.h"
#include "ntfs/boot_check.h"
#include "ntfs/boot_sector.h"
#include "ntfs/record_data_start.h"
#include "platform/error_codes.h"

namespace korvalin::combined {

VolumeExtent MeasureVolume(const Partition& p) {
  VolumeExtent v;
  disk::SectorDevice device;
  // On any failure the extent stays zero, so claimed is unknown and Short() is false.
  if (disk::OpenDevicePath(p.device, &device) != kOk || p.start >= device.sector_count) return v;
  // Counts only sectors the device has: from start 8000 on a 10000-sector device, a count of 4000
  // holds 2000.
  v.held = std::min(p.count, device.sector_count - p.start);
  std::vector<uint8_t> boot;
  if (core::ReadBootArea(device, p.start, &boot) != kOk) return v;
  // Guards the division below against a sector size of 0.
  const uint32_t ss = std::max<uint32_t>(1, p.sector_size);
  switch (core::ClassifyBootArea(boot.data())) {
    case core::BootClass::kNtfs: {
      // The backup boot sector follows the sectors the boot sector counts; where a backup at the
      // range's end counts more, the volume is that long.
      const ntfs::NtfsBootInfo info = ntfs::ReadNtfsBootInfo(boot.data());
      // The +1 counts the backup boot sector, converted to source sectors: 999 NTFS sectors of 512
      // bytes on a 4096-byte source give 1000 * 512 / 4096 = 125.
      v.claimed = (info.total_sectors + 1) * info.bytes_per_sector / ss;
      const ntfs::NtfsBootCheck check =
          ntfs::CheckNtfsBootSector(device, p.start, v.held, boot.data());
      if (check.total_disputed) v.claimed = check.backup_claimed_sectors;
      break;
    }
    case core::BootClass::kFat: {
      // A boot sector the disk disagrees with measures nothing; its backup may.
      const fat::FatBootChoice choice = fat::ChooseFatBootSector(device, p.start, boot);
      // An untrusted choice leaves claimed at 0, which means unknown.
      if (choice.trusted) v.claimed = choice.check.claimed_sectors;
      break;
    }
    default:
      break;
  }
  return v;
}

std::string BootDisagreement(const Partition& p) {
  disk::SectorDevice device;
  if (disk::OpenDevicePath(p.device, &device) != kOk || p.start >= device.sector_count) return {};
  std::vector<uint8_t> boot;
  if (core::ReadBootArea(device, p.start, &boot) != kOk) return {};
  const uint64_t held = std::min(p.count, device.sector_count - p.start);
  switch (core::ClassifyBootArea(boot.data())) {
    case core::BootClass::kNtfs: {
      const ntfs::NtfsBootCheck check =
          ntfs::CheckNtfsBootSector(device, p.start, held, boot.data());
      return check.disagreement.empty() ? std::string()
                                        : "The boot sector disagrees with what the disk shows: " +
                                              check.disagreement + ".";
    }
    case core::BootClass::kFat: {
      const fat::FatBootChoice choice = fat::ChooseFatBootSector(device, p.start, boot);
      std::string said = choice.note;
      // The choice's note comes first. A disputed total is added after it, separated by a space,
      // and only for a trusted boot sector.
      if (choice.trusted && choice.check.total_disputed) {
        if (!said.empty()) said += " ";
        said += "The boot sector disagrees with what the disk shows: " +
                choice.check.disagreement + ".";
      }
      return said;
    }
    default:
      return {};
  }
}

bool FirstDataSector(disk::SectorDevice& device, const core::FoundFileRecord& r,
                     uint32_t sector_size, uint64_t* first) {
  *first = 0;
  if (r.IsDirectory || r.Size == 0 || sector_size == 0) return false;
  // FAT clusters are numbered from 2. A cluster smaller than a sector would give 0 sectors per
  // cluster, so it is refused.
  if ((r.Engine == core::kEngineQuickFat || r.Engine == core::kEngineDeepFat) && r.OwnId >= 2 &&
      r.ClusterSize >= sector_size) {
    const uint64_t spc = r.ClusterSize / sector_size;
    *first = r.PartitionLba + r.Aux + spc * (uint64_t{r.OwnId} - 2);
    return true;
  }
  if ((r.Engine == core::kEngineQuickNtfs || r.Engine == core::kEngineDeepNtfs) &&
      r.MetaLba != 0) {
    // A record is taken as two sectors when sectors are 512 bytes or smaller, and as one sector
    // otherwise.
    const uint32_t record_bytes = sector_size > 512 ? sector_size : 2 * sector_size;
    // A result of 0 is treated as the record not placing the data.
    return ntfs::RecordDataStart(device, r.MetaLba, record_bytes, r.ClusterSize, r.PartitionLba,
                                 first) &&
           *first != 0;
  }
  return false;
}

}  // namespace korvalin::combined

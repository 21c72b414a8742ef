/*
 * Decides whether an NTFS boot sector counts too few sectors by reading the backup boot sector in
 * the last sector of the range the volume may fill. CheckNtfsBootSector first tests the boot
 * sector and turns its total into device sectors. It reads the candidate backup only when the
 * range runs past that end. The result is marked disputed only if the backup shares the volume
 * serial number and the sector size, and claims a longer end that still fits inside the range.
 */
#include "ntfs/boot_check.h"

#include <algorithm>
#include <vector>

#include "disk/little_endian.h"
#include "ntfs/boot_sector.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

namespace {

// The volume serial number: the same in a boot sector and its backup.
constexpr int kBootSerial = 0x48;

}  // namespace

NtfsBootCheck CheckNtfsBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                  uint64_t range_sectors, const uint8_t* boot) {
  NtfsBootCheck check;
  if (!IsNtfsBootSector(boot)) return check;
  // A device that reports a sector size of 0 is taken to have 512-byte sectors.
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  const NtfsBootInfo info = ReadNtfsBootInfo(boot);
  // The NTFS sector must be a whole number of device sectors, so a 512-byte NTFS sector on a
  // 4096-byte device is rejected.
  if (info.bytes_per_sector < ss || info.bytes_per_sector % ss != 0) return check;
  const uint64_t ratio = info.bytes_per_sector / ss;
  // The +1 takes in the backup sector that follows the counted sectors. With 4096-byte NTFS
  // sectors on a 512-byte device, ratio is 8, and a total of 1000 gives 8008.
  check.claimed_sectors = (info.total_sectors + 1) * ratio;
  // When the range ends at or before the claimed end, there is no room for a displaced backup.
  // claimed_sectors stays set.
  if (range_sectors <= check.claimed_sectors) return check;
  // The backup in the last sector of the range, when the volume fills it.
  const uint64_t last = volume_start + range_sectors - ratio;
  if (last >= device.sector_count) return check;
  std::vector<uint8_t> sector(size_t{ratio} * ss);
  uint32_t got = 0;
  // One NTFS sector is ratio device sectors, and a short read counts as a failure.
  if (disk::ReadSectors(static_cast<uint32_t>(ratio), device, sector.data(), last, ss, &got) !=
          kOk ||
      got != ratio || !IsNtfsBootSector(sector.data()) ||
      le64(sector.data(), kBootSerial) != le64(boot, kBootSerial)) {
    return check;
  }
  const NtfsBootInfo backup = ReadNtfsBootInfo(sector.data());
  const uint64_t backup_claims = (backup.total_sectors + 1) * ratio;
  // The backup must use the same sector size, and claim an end past the boot sector's but not past
  // the range.
  if (backup.bytes_per_sector != info.bytes_per_sector || backup_claims <= check.claimed_sectors ||
      backup_claims > range_sectors) {
    return check;
  }
  check.total_disputed = true;
  check.backup_total_sectors = backup.total_sectors;
  check.backup_claimed_sectors = backup_claims;
  check.disagreement = "it counts " + std::to_string(info.total_sectors) +
                       " sectors, its backup copy at sector " + std::to_string(last) +
                       " counts " + std::to_string(backup.total_sectors);
  return check;
}

}  // namespace korvalin::ntfs

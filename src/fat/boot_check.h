// A FAT boot sector held against what the disk itself shows. A boot sector is one witness of
// where a volume's FAT, root folder and clusters lie; a damaged one can be plausible and wrong
// (reserved sectors 0xFFFF, 128 sectors per cluster, 4096 bytes per sector, a total cut short).
// The other witnesses:
// - the FAT's own marks: the media byte and end marks that open the first FAT, where the boot
//   sector says it begins, and the second FAT's first sector, a FAT's length after it;
// - the root folder: directory entries where the boot sector puts it;
// - the folders listed in the root: each one's "." entry names its own cluster, so the cluster
//   the boot sector's geometry gives for it must hold that "." entry;
// - the FAT's size: a FAT with room for far more clusters than the total leaves is a total
//   that was cut short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/sector_device.h"

namespace korvalin::fat {

struct FatBootCheck {
  // The FAT, the root folder and the clusters lie where the boot sector says.
  bool placement_ok = false;
  // The volume's end as the boot sector gives it, in device sectors from the volume's start;
  // 0 when it gives none.
  uint64_t claimed_sectors = 0;
  // The total is smaller than the FAT shows the volume to be: the sectors after the claimed
  // end belong to it all the same.
  bool total_disputed = false;
  // What the disk shows against the boot sector, in the user's words ("its first FAT is not
  // at sector 65535"); empty when nothing does.
  std::string disagreement;
};

// Holds the boot sector `boot` (512 bytes at least) of the volume at `volume_start` against
// the disk.
FatBootCheck CheckFatBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                const uint8_t* boot);

// The boot sector to read a volume by: its own when the disk agrees with it, else the backup
// copy of a FAT32 volume (sector 6, or where the boot sector says) when the disk agrees with
// that one.
struct FatBootChoice {
  // The volume's first bytes as given, with the chosen boot sector in place of sector 0.
  std::vector<uint8_t> area;
  // The disk agrees with the chosen boot sector on where the FAT, the root and the clusters lie.
  bool trusted = false;
  FatBootCheck check;  // of the chosen boot sector
  // What the disk showed against the volume's own boot sector and what was chosen instead, in
  // the user's words; empty when the disk agrees with it on where things lie.
  std::string note;
};
// `area`: the volume's first bytes (512 at least), as read.
FatBootChoice ChooseFatBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                  const std::vector<uint8_t>& area);

}  // namespace korvalin::fat

// An NTFS boot sector's count of sectors held against its backup copy. NTFS keeps that copy in
// the last sector of the volume, so a total that was damaged to something smaller leaves the
// backup past the end it claims, still counting the volume's true length.
#pragma once

#include <cstdint>
#include <string>

#include "disk/sector_device.h"

namespace korvalin::ntfs {

struct NtfsBootCheck {
  // The volume's end as the boot sector gives it (its backup copy included), in device sectors
  // from the volume's start; 0 when it gives none.
  uint64_t claimed_sectors = 0;
  // The backup copy counts more sectors: those after the claimed end belong to the volume.
  bool total_disputed = false;
  // The backup copy's count of the volume's own sectors, and the end it gives (as
  // claimed_sectors), when it disputes the total.
  uint64_t backup_total_sectors = 0;
  uint64_t backup_claimed_sectors = 0;
  // What the disk shows against the boot sector, in the user's words; empty when nothing does.
  std::string disagreement;
};

// Holds the boot sector `boot` of the volume at `volume_start`, which may run on for
// `range_sectors` device sectors, against the backup copy at the range's last sector.
NtfsBootCheck CheckNtfsBootSector(disk::SectorDevice& device, uint64_t volume_start,
                                  uint64_t range_sectors, const uint8_t* boot);

}  // namespace korvalin::ntfs

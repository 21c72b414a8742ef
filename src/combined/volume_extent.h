// How much of a volume the source holds, and where a found file's data begins: what tells a
// user that an image was cut short, and which found files lie past its end.
#pragma once

#include <cstdint>
#include <string>

#include "combined/scan_source.h"
#include "core/found_file_record.h"
#include "disk/sector_device.h"

namespace korvalin::combined {

struct VolumeExtent {
  uint64_t claimed = 0;  // sectors (of the source) the volume's boot sector spans; 0: unknown
  uint64_t held = 0;     // sectors of the partition that the source holds
  bool Short() const { return claimed > held; }
};
// Reads the boot sector of NTFS or FAT at the partition's start.
VolumeExtent MeasureVolume(const Partition& p);

// What the disk shows against the boot sector of NTFS or FAT at the partition's start (a FAT
// that is not where it says, a total smaller than its backup counts), and which copy a scan
// reads the volume by, in the user's words; empty when the disk agrees with it.
std::string BootDisagreement(const Partition& p);

// The absolute sector where the data of a file found by name begins: a FAT file's first
// cluster, an NTFS file's first run as its MFT record says (read from `device`). False for a
// carved file, a folder, an empty or resident file, and data the record does not place.
bool FirstDataSector(disk::SectorDevice& device, const core::FoundFileRecord& r,
                     uint32_t sector_size, uint64_t* first);

}  // namespace korvalin::combined

// Where the data of the file an MFT record describes begins on the disk: the first sector of
// the first run of its unnamed $DATA attribute, read from the record itself. The combined deep
// engine uses it to know a file found by name when carving meets its first sector again.
#pragma once

#include <cstdint>

#include "disk/sector_device.h"

namespace korvalin::ntfs {

// Reads the record of `record_bytes` bytes at absolute sector `record_lba` and gives, in
// `first_sector`, the absolute sector where its $DATA begins (`cluster_bytes` per cluster, the
// volume starting at `partition_lba`). False for a record that cannot be read or repaired, data
// that is resident or sparse at its start, and $DATA that lives in another record.
bool RecordDataStart(disk::SectorDevice& device, uint64_t record_lba, uint32_t record_bytes,
                     uint32_t cluster_bytes, uint64_t partition_lba, uint64_t* first_sector);

}  // namespace korvalin::ntfs

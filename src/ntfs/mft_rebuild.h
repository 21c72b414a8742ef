// The MFT records a sector scan met, rebuilt into files and folder trees (CProfessionalNtfsRecovery
// states what is found and how): which MFT each record belongs to, that volume's geometry, the
// folders, the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/found_file_catalog.h"
#include "core/met_sector_log.h"
#include "disk/sector_device.h"
#include "ntfs/mft_record.h"
#include "ntfs/volume.h"

namespace korvalin::ntfs {

// `Reserved10` of this engine's records: the record is in use in the MFT the partition's boot
// sector names now, so the file belongs to the current file system rather than to one lost.
inline constexpr uint32_t kInCurrentFileSystem = 1;

// Record sizes a record may declare.
inline constexpr uint32_t kMinRecord = 512;
inline constexpr uint32_t kMaxRecord = 4096;

// What the engine notes of a sector the scan met (core::MetSector): its kind, and for a record
// its number and header flags.
inline constexpr uint16_t kMetRecord = 1;
inline constexpr uint16_t kMetBootSector = 2;
// Record numbers from here up are taken for garbage (no real MFT comes near).
inline constexpr uint32_t kMaxDeepRecordNumber = 0x80000000u;

// Reads the MFT record whose first sector is `lba`: its size from its header (512 to 4096
// bytes, whole sectors), repaired. 0; kNoFileRecord for a sector that holds no sound record;
// or the read's error.
int ReadRecordAt(disk::SectorDevice& device, uint64_t lba, std::vector<uint8_t>* out);

// The cluster size a record's own data proves: its first $DATA segment maps the whole stream
// (highest VCN + 1 clusters) and its allocated size is that many clusters of a size NTFS
// knows. 0 when it proves none (resident data, a stream split over records, odd sizes).
uint32_t ProvenClusterSize(const uint8_t* record, size_t size);

// The volume whose MFT starts at `start` with clusters and records of these sizes, opened by
// the engine (which also reads the records near record `number` at `lba` through it); null when
// it cannot be opened.
using VolumeFinder = std::function<NtfsVolume*(
    uint64_t start, uint32_t cluster_size, uint32_t record_size, uint64_t lba, uint32_t number)>;

// Rebuilds the files and folders of every MFT the sectors `met` show on the range of `device`
// and adds them to `catalog` (records of drive `drive`).
void RebuildFromRecords(disk::SectorDevice& device, uint64_t range_start, uint64_t range_count,
                        uint16_t drive, core::CFoundFileCatalog& catalog,
                        const VolumeFinder& volume, std::vector<core::MetSector> met);

}  // namespace korvalin::ntfs

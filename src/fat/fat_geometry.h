// Where things lie on a FAT12/16/32 volume: the FAT, the root directory and the clusters, as
// derived from the volume's boot sector.
#pragma once

#include <cstdint>

namespace korvalin::fat {

// The placement of clusters: sectors per cluster, the first sector of cluster 2 counted from
// the partition start, and the partition start itself. The deep engine keeps a list of these
// for volumes whose boot sector is gone.
struct FatGeometry {
  uint32_t sectors_per_cluster = 0;
  uint32_t data_start = 0;
  uint64_t partition_start = 0;
};

enum class FatType { kFat12, kFat16, kFat32 };

// Root-directory size assumed where no boot sector gives the root entry count.
inline constexpr uint32_t kFallbackRootSectors = 32;

// Everything the quick engine needs from a boot sector. Sector numbers are in the volume's own
// sectors (bytes_per_sector) and relative to the partition start.
struct FatLayout {
  FatType type = FatType::kFat16;
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_cluster = 0;
  uint32_t reserved_sectors = 0;  // first sector of the first FAT
  uint32_t fat_count = 0;
  uint32_t fat_sectors = 0;    // sectors of one FAT
  uint32_t root_entries = 0;   // FAT12/16
  uint32_t root_start = 0;     // FAT12/16: first sector of the fixed root directory
  uint32_t root_sectors = 0;   // FAT12/16: its length, whole sectors
  uint32_t root_cluster = 0;   // FAT32: first cluster of the root chain; 0 otherwise
  uint32_t data_start = 0;     // first sector of cluster 2
  uint64_t total_sectors = 0;  // 32-bit count, or the 16-bit one when that is 0
  uint32_t cluster_count = 0;  // data clusters: valid cluster numbers are 2 .. count + 1

  uint32_t ClusterBytes() const { return bytes_per_sector * sectors_per_cluster; }
  bool IsValidCluster(uint32_t n) const { return n >= 2 && n - 2 < cluster_count; }
  // Partition-relative first sector of cluster `n` (n ≥ 2).
  uint64_t ClusterSector(uint32_t n) const {
    return data_start + uint64_t{n - 2} * sectors_per_cluster;
  }
  FatGeometry Geometry(uint64_t partition_start) const {
    return {sectors_per_cluster, data_start, partition_start};
  }
};

// Derives the layout from a boot sector (at least 512 bytes). The FAT32 layout is chosen by
// "FAT32   " at offset 82 together with a nonzero 32-bit FAT size; otherwise the volume is
// FAT12 below 4085 clusters and FAT16 above. The FAT12/16 root directory holds the root entry
// count × 32 bytes, rounded up to whole sectors, and ends where cluster 2 begins.
// False when the fields cannot describe a volume (zero or odd sizes, areas that overlap or
// run past the total, no data clusters); `layout` is then left unchanged.
bool DeriveFatLayout(const uint8_t* boot, FatLayout* layout);

}  // namespace korvalin::fat

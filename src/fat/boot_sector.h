// The FAT boot sector test used to classify a partition, and the summary `probe` prints.
#pragma once

#include <cstdint>

namespace korvalin::fat {

// True when the first 512 bytes of `sector` describe a FAT12/16/32 volume. An encrypted
// volume ("-FVE-FS-") is never FAT.
bool IsFatBootSector(const uint8_t* sector);

struct FatBootSummary {
  int fat_bits;  // 12, 16 or 32
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t reserved_sectors;
  uint32_t fat_count;
  uint32_t fat_size;  // sectors per FAT
  uint32_t root_entries;
  uint32_t total_sectors;
  uint32_t cluster_count;
  uint64_t data_start;  // first sector of cluster 2, from the volume start
  uint32_t root_cluster;  // FAT32; 0 otherwise
  uint64_t root_sector;   // FAT12/16: first sector of the root directory
};
// Layout of a boot sector that passed IsFatBootSector. The FAT type follows from the cluster
// count (below 4085 FAT12, below 65525 FAT16), except that "FAT32   " at offset 82 with a
// 16-bit FAT size of 0 means the FAT32 layout.
FatBootSummary SummarizeFatBootSector(const uint8_t* sector);

}  // namespace korvalin::fat

/*
 * Locates a surviving FAT for a volume whose boot sector is gone, knowing only where its data
 * begins and its cluster size. The first FAT is found by the bytes that open it, its length by
 * where the second copy repeats its first sector, and its type by how many clusters the device
 * could hold. The result is a FatLayout plus the FAT's first sector, which OldFatSource then reads
 * chains from.
 */
#include "fat/old_fat.h"

#include <algorithm>
#include <vector>

namespace korvalin::fat {

namespace {

// Sectors after a volume's start where its first FAT may begin, and the most of a FAT read
// while looking for the second copy.
constexpr uint32_t kMaxReservedSectors = 64;
constexpr uint64_t kMaxFatSearchBytes = 64 * 1024 * 1024;

}  // namespace

bool FindOldFat(disk::SectorDevice& device, uint64_t volume_start, uint64_t data_lba,
                uint32_t sectors_per_cluster, FatLayout* out, uint64_t* fat_lba) {
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  if (ss != 512 || data_lba <= volume_start || sectors_per_cluster == 0) return false;
  std::vector<uint8_t> sector(ss);
  uint64_t first = 0;
  // Looks at most 64 sectors past the volume's start and stops before the data; a failed read ends
  // the search.
  for (uint64_t lba = volume_start + 1; lba < data_lba && lba <= volume_start + kMaxReservedSectors;
       ++lba) {
    uint32_t got = 0;
    if (disk::ReadSectors(1, device, sector.data(), lba, ss, &got) != kOk || got != 1) return false;
    // A FAT opens with the media byte, 0xF0 or above, followed by 0xFF bytes.
    if (sector[0] >= 0xF0 && sector[1] == 0xFF && sector[2] == 0xFF) {
      first = lba;
      break;
    }
  }
  if (first == 0) return false;
  const uint64_t clusters =
      (device.sector_count > data_lba ? device.sector_count - data_lba : 0) / sectors_per_cluster;
  FatLayout l;
  // The type follows the cluster count: for example, 1,000,000 data sectors at 8 per cluster make
  // 125,000 clusters, which is FAT32.
  l.type = clusters < 4085 ? FatType::kFat12 : clusters < 65525 ? FatType::kFat16 : FatType::kFat32;
  // A FAT32 table's fourth byte is 0x0F; without it the guess is dropped.
  if (l.type == FatType::kFat32 && sector[3] != 0x0F) return false;
  // The second copy starts with the same sector; the FAT's length is the distance.
  const uint64_t span = std::min<uint64_t>(data_lba - first, kMaxFatSearchBytes / ss);
  std::vector<uint8_t> region(span * ss);
  uint32_t got = 0;
  disk::ReadSectors(static_cast<uint32_t>(span), device, region.data(), first, ss, &got);
  uint64_t fat_sectors = got;
  for (uint64_t k = 1; k < got; ++k) {
    if (std::equal(region.begin(), region.begin() + ss, region.begin() + k * ss)) {
      fat_sectors = k;
      break;
    }
  }
  const uint32_t bits = l.type == FatType::kFat12 ? 12 : l.type == FatType::kFat16 ? 16 : 32;
  // Fewer than three entries leave no cluster past the two reserved ones.
  if (fat_sectors * ss * 8 / bits < 3) return false;
  l.bytes_per_sector = ss;
  l.sectors_per_cluster = sectors_per_cluster;
  l.reserved_sectors = static_cast<uint32_t>(first - volume_start);
  l.fat_count = 2;
  l.fat_sectors = static_cast<uint32_t>(fat_sectors);
  l.data_start = static_cast<uint32_t>(data_lba - volume_start);
  // Clusters are capped by the device's size, by the FAT's entries less the two reserved ones, and
  // by the largest FAT32 cluster number.
  l.cluster_count = static_cast<uint32_t>(
      std::min<uint64_t>({clusters, fat_sectors * ss * 8 / bits - 2, 0x0FFFFFF5}));
  *out = l;
  *fat_lba = first;
  return true;
}

}  // namespace korvalin::fat

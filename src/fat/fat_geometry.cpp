/*
 * Reads the boot sector's size fields and turns them into a FatLayout, refusing any set that
 * cannot describe a volume. Basic sizes are checked first. Then the FAT32 or FAT12/16 branch sets
 * the FAT size and root area, after which the data start, cluster count and type follow. The count
 * is clamped to what the type can number and what the FAT's sectors really hold. The caller's
 * layout is written only once every check has passed.
 */
#include "fat/fat_geometry.h"

#include "disk/little_endian.h"

namespace korvalin::fat {

namespace {

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// Cluster numbers from 0x0FFFFFF0 on are reserved values in a 28-bit FAT32 entry.
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFED;

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool DeriveFatLayout(const uint8_t* boot, FatLayout* out) {
  FatLayout l;
  l.bytes_per_sector = le16(boot, 11);
  l.sectors_per_cluster = boot[13];
  l.reserved_sectors = le16(boot, 14);
  l.fat_count = boot[16];
  l.root_entries = le16(boot, 17);
  uint32_t total16 = le16(boot, 19);
  uint32_t fat16_size = le16(boot, 22);
  uint32_t total32 = le32(boot, 32);
  uint32_t fat32_size = le32(boot, 36);
  l.total_sectors = total32 != 0 ? total32 : total16;

  if (l.bytes_per_sector == 0 || l.bytes_per_sector % 512 != 0) return false;
  if (!IsPowerOfTwo(l.sectors_per_cluster) || l.sectors_per_cluster > 128) return false;
  if (l.fat_count == 0 || l.reserved_sectors == 0) return false;

  bool fat32 = bytes_equal(boot, 82, "FAT32   ", 8) && fat32_size != 0;
  uint64_t fat_end;
  if (fat32) {
    l.fat_sectors = fat32_size;
    fat_end = uint64_t{l.reserved_sectors} + uint64_t{l.fat_count} * fat32_size;
    l.root_cluster = le32(boot, 44);
  } else {
    if (fat16_size == 0) return false;
    l.fat_sectors = fat16_size;
    fat_end = uint64_t{l.reserved_sectors} + uint64_t{l.fat_count} * fat16_size;
    uint64_t root_bytes = uint64_t{l.root_entries} * 32;
    // Rounds the root directory up to whole sectors: 512 entries of 32 bytes fill 16384 bytes,
    // which is 32 sectors of 512. Ten entries fill 320 bytes, still one sector. A zero entry count
    // gives 0 and is refused below.
    l.root_sectors =
        static_cast<uint32_t>((root_bytes + l.bytes_per_sector - 1) / l.bytes_per_sector);
    if (l.root_sectors == 0) return false;
  }
  uint64_t data_start = fat_end + l.root_sectors;
  if (data_start >= l.total_sectors) return false;
  l.root_start = static_cast<uint32_t>(fat_end);
  l.data_start = static_cast<uint32_t>(data_start);
  uint64_t clusters = (l.total_sectors - data_start) / l.sectors_per_cluster;
  if (clusters == 0) return false;
  if (fat32) {
    l.type = FatType::kFat32;
    if (clusters > kMaxFat32Clusters) clusters = kMaxFat32Clusters;
  } else {
    // The type follows the count before any clamp: 4084 clusters make FAT12 and 4085 make FAT16.
    l.type = clusters <= kMaxFat12Clusters ? FatType::kFat12 : FatType::kFat16;
    // A 16-bit FAT cannot name more clusters than this, whatever the total says.
    if (clusters > kMaxFat16Clusters) clusters = kMaxFat16Clusters;
  }
  // The FAT must be able to hold an entry for every cluster it claims to describe.
  uint64_t entry_bits = fat32 ? 32 : (l.type == FatType::kFat12 ? 12 : 16);
  // Counts the entries the FAT's sectors can hold. Valid clusters start at 2, so two entries go
  // unused, hence the minus 2 below. Example: 250 FAT16 sectors of 512 bytes hold 64000 entries,
  // so at most 63998 clusters.
  uint64_t fat_entries = uint64_t{l.fat_sectors} * l.bytes_per_sector * 8 / entry_bits;
  if (fat_entries < 3) return false;
  if (clusters + 2 > fat_entries) clusters = fat_entries - 2;
  l.cluster_count = static_cast<uint32_t>(clusters);
  // Checked only after cluster_count is final, so the root cluster must lie inside the clamped
  // range.
  if (fat32 && !l.IsValidCluster(l.root_cluster)) return false;
  *out = l;
  return true;
}

}  // namespace korvalin::fat

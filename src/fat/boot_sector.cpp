/*
 * Recognizes a FAT boot sector and reads out its layout. IsFatBootSector refuses encrypted
 * volumes, derives a cluster count from the raw fields, then requires the FAT12/16 or the FAT32
 * form; SummarizeFatBootSector turns the same fields into sizes and sector offsets.
 */
#include "fat/boot_sector.h"

#include "disk/little_endian.h"

namespace korvalin::fat {

namespace {

// A power of two: 8 & 7 is 0, while 6 & 5 is 4; zero is refused.
bool IsClusterPower(uint8_t spc) {
  return spc != 0 && (spc & (spc - 1)) == 0;
}

bool Signed(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool Fat16Form(const uint8_t* s) {
  return s[16] != 0 && (le16(s, 19) != 0 || le32(s, 32) != 0) && IsClusterPower(s[13]) &&
         le16(s, 22) != 0 && Signed(s);
}

bool Fat32Form(const uint8_t* s) {
  return bytes_equal(s, 82, "FAT32   ", 8) && s[16] != 0 && le32(s, 32) != 0 &&
         IsClusterPower(s[13]) && le32(s, 36) != 0 && Signed(s);
}

// Matches the "-FVE-FS-" text at offset 3, or else a fixed run of byte values at offsets 480 to
// 509.
bool IsEncrypted(const uint8_t* s) {
  if (bytes_equal(s, 3, "-FVE-FS-", 8)) return true;
  for (int i = 0; i < 8; ++i) {
    if (s[480 + i] != 0x78) return false;
  }
  for (int i = 8; i < 27; ++i) {
    if (s[480 + i] != 0xFF) return false;
  }
  return s[507] == 0x00 && s[508] == 0x1F && s[509] == 0x2C;
}

}  // namespace

bool IsFatBootSector(const uint8_t* s) {
  if (IsEncrypted(s)) return false;
  uint32_t fat_size = le16(s, 22);
  if (fat_size == 0) fat_size = le32(s, 36);
  uint32_t total = le32(s, 32);
  if (total == 0) total = le16(s, 19);
  uint32_t bps = le16(s, 11);
  uint32_t spc = s[13];
  if (bps == 0 || bps % 512 != 0 || spc == 0) return false;
  // Unsigned 32-bit arithmetic as the test is defined: garbage fields wrap, they do not trap.
  uint32_t clusters =
      (total - uint32_t{le16(s, 17)} * 32u / bps - uint32_t{s[16]} * fat_size - le16(s, 14)) / spc;
  // E.g. total 1,000,000, no root entries, 2 FATs of 1000, 32 reserved, 8 per cluster: 997,968 / 8
  // = 124,746 clusters, in the second range; past 268435439 nothing passes.
  if (clusters < 65525) return Fat16Form(s) || Fat32Form(s);
  if (clusters <= 268435439) return Fat32Form(s) || Fat16Form(s);
  return false;
}

FatBootSummary SummarizeFatBootSector(const uint8_t* s) {
  FatBootSummary b{};
  b.bytes_per_sector = le16(s, 11);
  b.sectors_per_cluster = s[13];
  b.reserved_sectors = le16(s, 14);
  b.fat_count = s[16];
  b.root_entries = le16(s, 17);
  b.total_sectors = le32(s, 32) != 0 ? le32(s, 32) : le16(s, 19);
  bool fat32_layout = le16(s, 22) == 0 && bytes_equal(s, 82, "FAT32   ", 8);
  b.fat_size = le16(s, 22) != 0 ? le16(s, 22) : le32(s, 36);
  // Root folder sectors rounded up: 512 entries × 32 bytes over 512-byte sectors gives 32.
  uint64_t root_sectors =
      b.bytes_per_sector ? (uint64_t{b.root_entries} * 32 + b.bytes_per_sector - 1) /
                               b.bytes_per_sector
                         : 0;
  uint64_t fat_end = uint64_t{b.reserved_sectors} + uint64_t{b.fat_count} * b.fat_size;
  b.data_start = fat_end + root_sectors;
  b.root_sector = fat_end;
  // No clusters when the data area would start at or past the total.
  uint64_t data_sectors = b.total_sectors > b.data_start ? b.total_sectors - b.data_start : 0;
  b.cluster_count =
      b.sectors_per_cluster ? static_cast<uint32_t>(data_sectors / b.sectors_per_cluster) : 0;
  if (fat32_layout) {
    b.fat_bits = 32;
    b.root_cluster = le32(s, 44);
  } else {
    b.fat_bits = b.cluster_count < 4085 ? 12 : (b.cluster_count < 65525 ? 16 : 32);
  }
  return b;
}

}  // namespace korvalin::fat

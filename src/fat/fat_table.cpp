/*
 * Serves entries of the first FAT from an in-memory window and builds chain walking on top of
 * them. Entry locates and unpacks an entry and reloads the window whenever the entry is not wholly
 * inside it. NextCluster and NextFreeCluster both go through Entry. The window is state shared
 * across calls; each miss reads up to kFatWindowBytes from the volume sector holding the entry, so
 * neighbouring lookups are served from memory.
 */
#include "fat/fat_table.h"

#include <algorithm>

#include "disk/little_endian.h"
#include "platform/error_codes.h"

namespace korvalin::fat {

FatTable::FatTable(disk::SectorDevice& device, const FatLayout& layout, uint64_t fat_lba)
    : device_(device),
      layout_(layout),
      fat_lba_(fat_lba),
      fat_bytes_(uint64_t{layout.fat_sectors} * layout.bytes_per_sector) {}

int FatTable::LoadWindow(uint64_t first_byte) {
  uint32_t dev_ss = device_.sector_size;
  // Start on a volume-sector boundary, which is also a device-sector boundary.
  first_byte -= first_byte % layout_.bytes_per_sector;
  uint64_t want = std::min<uint64_t>(kFatWindowBytes, fat_bytes_ - first_byte);
  uint64_t lba = fat_lba_ + first_byte / dev_ss;
  // Near the end of a small device the window holds what the device still has.
  if (lba >= device_.sector_count) return kErrReadFault;
  // Capped by both the window size and the device's remaining sectors, so a FAT that runs off a
  // small device gives a shorter window rather than a failed read.
  uint64_t sectors = std::min<uint64_t>(want / dev_ss, device_.sector_count - lba);
  if (sectors == 0) return kErrReadFault;
  if (window_.size() < want) window_.resize(want);
  uint32_t got = 0;
  int rc =
      disk::ReadSectors(static_cast<uint32_t>(sectors), device_, window_.data(), lba, dev_ss, &got);
  window_start_ = first_byte;
  // Only sectors actually read count as valid, so Entry's bounds check sees what a short read left
  // out. A partial read still returns kOk.
  window_valid_ = uint64_t{got} * dev_ss;
  if (got == 0) return rc != kOk ? rc : kErrReadFault;
  return kOk;
}

int FatTable::Entry(uint32_t n, uint32_t* value) {
  *value = 0;
  uint64_t offset;
  uint32_t width;
  switch (layout_.type) {
    case FatType::kFat12:
      // The FAT12 offset is n × 1.5 rounded down. Cluster 5 reads bytes 7–8 and takes the high 12
      // bits; cluster 6 reads bytes 9–10 and takes the low 12.
      offset = uint64_t{n} + n / 2;
      width = 2;
      break;
    case FatType::kFat16:
      offset = uint64_t{n} * 2;
      width = 2;
      break;
    default:
      offset = uint64_t{n} * 4;
      width = 4;
      break;
  }
  if (offset + width > fat_bytes_) return kErrInvalidParameter;
  if (offset < window_start_ || offset + width > window_start_ + window_valid_) {
    int rc = LoadWindow(offset);
    if (rc != kOk) return rc;
    if (offset + width > window_start_ + window_valid_) return kErrReadFault;
  }
  const uint8_t* p = window_.data() + (offset - window_start_);
  switch (layout_.type) {
    case FatType::kFat12: {
      uint32_t pair = le16(p, 0);
      // Two entries share three bytes: the even one takes the low 12 bits, the odd one the
      // high 12.
      *value = (n & 1) ? (pair >> 4) : (pair & 0x0FFF);
      break;
    }
    case FatType::kFat16:
      *value = le16(p, 0);
      break;
    default:
      *value = le32(p, 0);
      break;
  }
  return kOk;
}

bool FatTable::IsEndOfChain(uint32_t value) const {
  switch (layout_.type) {
    case FatType::kFat12:
      return value >= 0x0FF8;
    case FatType::kFat16:
      return value >= 0xFFF8;
    default:
      return (value & 0x0FFFFFFF) >= 0x0FFFFFF8;
  }
}

uint32_t FatTable::NextCluster(uint32_t n) {
  uint32_t v = 0;
  if (Entry(n, &v) != kOk) return kEndOfChain;
  if (v == 0) {
    uint32_t after = 0;
    // A run of free entries is taken as the rest of a deleted file, and the n + 1 > n test stops
    // the guess from wrapping. Example: if the entries of 100 and 101 are both 0, the answer is
    // 101.
    if (n + 1 > n && layout_.IsValidCluster(n + 1) && Entry(n + 1, &after) == kOk && after == 0) {
      return n + 1;
    }
    return kEndOfChain;
  }
  if (IsEndOfChain(v)) return kEndOfChain;
  // Masked only after the end-of-chain test, which masks on its own, so the top four bits cannot
  // make an in-range cluster look invalid.
  if (layout_.type == FatType::kFat32) v &= 0x0FFFFFFF;
  if (!layout_.IsValidCluster(v)) return kEndOfChain;
  return v;
}

uint32_t FatTable::NextFreeCluster(uint32_t n) {
  for (uint64_t k = uint64_t{n} + 1; layout_.IsValidCluster(k); ++k) {
    uint32_t v = 0;
    if (Entry(static_cast<uint32_t>(k), &v) != kOk) return kEndOfChain;
    if (layout_.type == FatType::kFat32) v &= 0x0FFFFFFF;
    if (v == 0) return static_cast<uint32_t>(k);
  }
  return kEndOfChain;
}

}  // namespace korvalin::fat

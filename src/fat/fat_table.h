// Reading the first FAT of a volume: entries of 12, 16 or 32 bits served from a window of up to
// 16 MiB of the table, and the next-cluster rules of the directory walk and copy-out.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/sector_device.h"
#include "fat/fat_geometry.h"

namespace korvalin::fat {

// Bytes of the FAT held in memory at a time.
inline constexpr uint32_t kFatWindowBytes = 16 * 1024 * 1024;

// Marks the end of a chain in NextCluster's answer.
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

class FatTable {
 public:
  // `device` must outlive the table. `fat_lba` is the absolute device sector of the first
  // FAT's start; device sectors and volume sectors may differ in size (the volume's are a
  // multiple of the device's).
  FatTable(disk::SectorDevice& device, const FatLayout& layout, uint64_t fat_lba);

  // The raw entry of cluster `n` (12-bit entries unpacked). 0 on success; 87 when the entry
  // lies outside the FAT; 30 when the part of the FAT that holds it cannot be read.
  int Entry(uint32_t n, uint32_t* value);

  // True when `value` ends a chain (the end-of-chain range of the FAT type).
  bool IsEndOfChain(uint32_t value) const;

  // The cluster that follows `n` in a file or directory, or kEndOfChain:
  // - a free entry (what a deleted file's clusters show) continues into n + 1 when that
  //   cluster is free too, and ends the chain otherwise;
  // - an end-of-chain value, a failed lookup, or a value that is not a data cluster of the
  //   volume (reserved, bad, out of range) ends the chain;
  // - otherwise the entry is the next cluster.
  uint32_t NextCluster(uint32_t n);

  // The data of a deleted file, whose chain the FAT no longer holds: the first free cluster
  // after `n`, skipping those in use (they were given to other files after the delete, and the
  // deleted file's data went on around them when it was written), or kEndOfChain when no free
  // cluster follows or the FAT cannot be read.
  uint32_t NextFreeCluster(uint32_t n);

  const FatLayout& layout() const { return layout_; }

 private:
  int LoadWindow(uint64_t first_byte);

  disk::SectorDevice& device_;
  FatLayout layout_;
  uint64_t fat_lba_;
  uint64_t fat_bytes_;
  std::vector<uint8_t> window_;
  uint64_t window_start_ = 0;  // byte offset of window_[0] in the FAT
  uint64_t window_valid_ = 0;  // bytes of window_ that hold FAT data
};

}  // namespace korvalin::fat

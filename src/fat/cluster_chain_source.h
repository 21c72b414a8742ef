// The data of a found FAT file: its clusters in chain order, one cluster per piece.
#pragma once

#include <cstdint>

#include "core/copy_out.h"
#include "disk/sector_device.h"
#include "fat/fat_table.h"

namespace korvalin::fat {

class ClusterChainSource : public core::FileDataSource {
 public:
  // `first_cluster_lba`: absolute device sector of cluster 2; `device_sectors_per_cluster`:
  // the cluster's length in device sectors; `end_lba`: first device sector past the partition.
  ClusterChainSource(disk::SectorDevice& device, FatTable& fat, uint32_t first_cluster,
                     uint64_t cluster2_lba, uint32_t device_sectors_per_cluster, uint64_t end_lba);
  size_t PieceSize() const override;
  // The next cluster of the chain. 30 once the chain has ended (a file whose chain is shorter
  // than its size is incomplete) or a read fails.
  int ReadPiece(uint8_t* buffer, size_t* got) override;

 private:
  disk::SectorDevice& device_;
  FatTable& fat_;
  uint32_t next_;
  uint64_t cluster2_lba_;
  uint32_t sectors_per_cluster_;
  uint64_t end_lba_;
};

}  // namespace korvalin::fat

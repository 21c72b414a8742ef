// The data of a found FAT file, one cluster per piece. A file whose first cluster the FAT still
// shows in use is read along its chain. A deleted file's clusters are free: its data is taken
// to go on in the free clusters that follow its first, skipping those now in use by other
// files, as a file written into the gaps between live files was laid out.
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
  // The next cluster. 30 once the chain has ended (a file whose chain is shorter than its size
  // is incomplete) or a read fails; the copy's failure cause then says which.
  int ReadPiece(uint8_t* buffer, size_t* got) override;
  uint64_t CutAt() const override { return cut_at_; }

 private:
  bool started_ = false;
  bool deleted_data_ = false;  // the first cluster was free: follow the free clusters
  disk::SectorDevice& device_;
  FatTable& fat_;
  uint32_t next_;
  uint64_t cluster2_lba_;
  uint32_t sectors_per_cluster_;
  uint64_t end_lba_;
  uint64_t position_ = 0;  // the file's bytes delivered
  uint64_t cut_at_ = UINT64_MAX;
};

}  // namespace korvalin::fat

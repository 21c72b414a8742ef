#include "fat/cluster_chain_source.h"

#include "platform/error_codes.h"

namespace korvalin::fat {

ClusterChainSource::ClusterChainSource(disk::SectorDevice& device, FatTable& fat,
                                       uint32_t first_cluster, uint64_t cluster2_lba,
                                       uint32_t device_sectors_per_cluster, uint64_t end_lba)
    : device_(device),
      fat_(fat),
      next_(first_cluster),
      cluster2_lba_(cluster2_lba),
      sectors_per_cluster_(device_sectors_per_cluster),
      end_lba_(end_lba) {}

size_t ClusterChainSource::PieceSize() const {
  return size_t{sectors_per_cluster_} * device_.sector_size;
}

int ClusterChainSource::ReadPiece(uint8_t* buffer, size_t* got) {
  *got = 0;
  // A damaged FAT may name clusters past the partition: those end the file, unread.
  if (next_ == kEndOfChain || !fat_.layout().IsValidCluster(next_)) return kErrReadFault;
  uint64_t lba = cluster2_lba_ + uint64_t{next_ - 2} * sectors_per_cluster_;
  if (lba >= end_lba_ || end_lba_ - lba < sectors_per_cluster_) return kErrReadFault;
  uint32_t read = 0;
  int rc =
      disk::ReadSectors(sectors_per_cluster_, device_, buffer, lba, device_.sector_size, &read);
  *got = size_t{read} * device_.sector_size;
  if (rc != kOk) return rc;
  if (read == 0) return kErrReadFault;
  next_ = fat_.NextCluster(next_);
  return kOk;
}

}  // namespace korvalin::fat

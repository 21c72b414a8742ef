/*
 * Reads a found FAT file's data one cluster per ReadPiece call. The first call looks up the first
 * cluster's FAT entry: when it is free the following clusters come from NextFreeCluster, otherwise
 * from NextCluster. position_ counts the bytes delivered, and cut_at_ records where the source ran
 * out.
 */
#include "fat/cluster_chain_source.h"

#include <algorithm>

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
  if (!started_) {
    started_ = true;
    uint32_t entry = 0;
    // FAT32 entries keep only their low 28 bits, and a zero entry marks the cluster free; a failed
    // lookup counts as in use.
    deleted_data_ = fat_.Entry(next_, &entry) == kOk &&
                    (fat_.layout().type == FatType::kFat32 ? entry & 0x0FFFFFFF : entry) == 0;
  }
  if (next_ == kEndOfChain) {
    core::SetCopyFailureCause(deleted_data_
                                  ? "no free cluster is left for the rest of its data"
                                  : "its cluster chain ends before its size is reached");
    return kErrReadFault;
  }
  // A damaged FAT may name clusters past the volume: those end the file, unread.
  if (!fat_.layout().IsValidCluster(next_)) {
    core::SetCopyFailureCause("its clusters run past the end of the volume");
    return kErrReadFault;
  }
  // A cluster of the volume that the source does not hold (an image cut short) ends the file
  // where the source ends.
  uint64_t lba = cluster2_lba_ + uint64_t{next_ - 2} * sectors_per_cluster_;
  if (lba >= end_lba_) {
    cut_at_ = position_;
    return kErrHandleEof;
  }
  // With end_lba 2076 that read is cut to 4 sectors.
  const uint32_t sectors =
      static_cast<uint32_t>(std::min<uint64_t>(sectors_per_cluster_, end_lba_ - lba));
  uint32_t read = 0;
  int rc = core::ReadSectorsForCopy(device_, lba, sectors, device_.sector_size, buffer, &read);
  *got = size_t{read} * device_.sector_size;
  position_ += *got;
  if (rc == kOk && read == sectors && sectors < sectors_per_cluster_) {
    cut_at_ = position_;
    return kOk;
  }
  // next_ is not advanced on failure; a call that read nothing reports a read fault.
  if (rc != kOk || read == 0) return rc != kOk ? rc : kErrReadFault;
  next_ = deleted_data_ ? fat_.NextFreeCluster(next_) : fat_.NextCluster(next_);
  return kOk;
}

}  // namespace korvalin::fat

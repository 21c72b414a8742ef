// The FATs of a volume whose boot sector was lost (not formatted over): found where they lie,
// and a file read along them.
#pragma once

#include <cstdint>

#include "core/copy_out.h"
#include "disk/sector_device.h"
#include "fat/cluster_chain_source.h"
#include "fat/fat_geometry.h"
#include "fat/fat_table.h"

namespace korvalin::fat {

// The FAT of a layout that lost its boot sector but kept its FATs: found by the media byte
// and end marks that open it, a few sectors after the volume's start. False when there is
// none. (A format writes new, empty FATs over the old ones: callers check the entries.)
bool FindOldFat(disk::SectorDevice& device, uint64_t volume_start, uint64_t data_lba,
                uint32_t sectors_per_cluster, FatLayout* out, uint64_t* fat_lba);

// Reads a file along a FAT that the source itself keeps.
class OldFatSource : public core::FileDataSource {
 public:
  OldFatSource(disk::SectorDevice& device, const FatLayout& layout, uint64_t fat_lba,
               uint32_t first_cluster, uint64_t cluster2_lba, uint64_t end_lba)
      : table_(device, layout, fat_lba),
        chain_(device, table_, first_cluster, cluster2_lba, layout.sectors_per_cluster, end_lba) {}
  size_t PieceSize() const override { return chain_.PieceSize(); }
  int ReadPiece(uint8_t* buffer, size_t* got) override { return chain_.ReadPiece(buffer, got); }

 private:
  FatTable table_;
  ClusterChainSource chain_;
};

}  // namespace korvalin::fat

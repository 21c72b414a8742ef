/*
 * Notes during a sector scan where directory and boot sectors lie, hands that list to the folder
 * rebuild once the scan ends, and later opens a found file's data. Each met sector is kept with
 * its kind, and a "." sector also with the cluster it names. A file is read along an old FAT when
 * its record is marked so and that FAT is found again; otherwise it is read as one run of sectors
 * from its first cluster.
 */
#include "fat/professional_fat_recovery.h"

#include <exception>
#include <memory>
#include <vector>

#include "core/copy_out.h"
#include "fat/directory_entry.h"
#include "fat/folder_rebuild.h"
#include "fat/old_fat.h"

namespace korvalin::fat {

CProfessionalFatRecovery::CProfessionalFatRecovery() : CMetScanEngine(core::kEngineDeepFat) {}

int CProfessionalFatRecovery::BeginDeepScan(const std::string& saved_name) {
  return BeginMetScan("Pro_Fat_", saved_name);
}

void CProfessionalFatRecovery::NoteDirectorySector(const uint8_t* sector, uint64_t lba,
                                                   bool dot_pair) {
  // A "." sector's first entry is the folder's own ".", so its cluster is the folder's first.
  met().Add({lba, dot_pair ? EntryCluster32(sector) : 0, 0, dot_pair ? kMetDot : kMetDirectory});
}

void CProfessionalFatRecovery::NoteBootSector(uint64_t lba) { met().Add({lba, 0, 0, kMetBoot}); }

int CProfessionalFatRecovery::FinishDeepScan() {
  // With no catalogue, only the progress is saved.
  if (catalog() == nullptr) return SaveProgress();
  int rc = StartRebuild();
  if (rc != kOk) return rc;
  // If StartRebuild leaves the engine closed, nothing is rebuilt.
  if (!is_open()) return kOk;
  try {
    RebuildFolders(device(), range_start(), drive(), *catalog(), met().entries());
  } catch (const std::exception&) {
    // What was written before the failure stays; the scan's other finds are unaffected.
  }
  // The flush's result is what the scan returns, whether or not the rebuild threw.
  return catalog()->Flush();
}

int CProfessionalFatRecovery::OpenData(const core::FoundFileRecord& record,
                                       std::unique_ptr<core::FileDataSource>* out) {
  if (!is_open()) return kErrInvalidParameter;
  const uint32_t ss = device().sector_size == 0 ? 512 : device().sector_size;
  if (record.Size == 0) {
    *out = std::make_unique<core::MemoryDataSource>(std::vector<uint8_t>());
    return kOk;
  }
  // A first cluster below 2, or a cluster size that is not a whole number of sectors, cannot be
  // placed.
  if (record.OwnId < 2 || record.ClusterSize < ss || record.ClusterSize % ss != 0) {
    return kErrInvalidParameter;
  }
  const uint64_t per_cluster = record.ClusterSize / ss;
  // Aux holds cluster 2's sector relative to the partition.
  const uint64_t data_lba = record.PartitionLba + record.Aux;
  // The old FAT is looked for again here; when it is not found, the file is read as a row instead.
  if (record.Reserved10 & kAlongOldFat) {
    FatLayout layout;
    uint64_t fat_lba = 0;
    if (FindOldFat(device(), record.PartitionLba, data_lba, static_cast<uint32_t>(per_cluster),
                   &layout, &fat_lba)) {
      const uint32_t first_cluster = record.OwnId;  // packed: copied, never bound by reference
      *out = std::make_unique<OldFatSource>(device(), layout, fat_lba, first_cluster, data_lba,
                                            device().sector_count);
      return kOk;
    }
  }
  // For example, a 4096-byte cluster with 512-byte sectors gives 8 sectors per cluster, so cluster
  // 10 starts at data_lba + 64, and a 10,000-byte file takes 20 sectors.
  const uint64_t first = data_lba + per_cluster * (record.OwnId - 2);
  const uint64_t sectors = (record.Size + ss - 1) / ss;
  // The clusters in a row from the first: the old FAT that said where they went is gone.
  if (first >= device().sector_count || sectors > device().sector_count - first) {
    return kErrInvalidParameter;
  }
  std::vector<core::Extent> extents = {{first, sectors, false}};
  *out = std::make_unique<core::ExtentDataSource>(device(), ss, std::move(extents));
  return kOk;
}

}  // namespace korvalin::fat

// CProfessionalNtfsRecovery: files and folder trees back from MFT records found anywhere on a
// partition, after a quick format or when the MFT can no longer be reached from the boot
// sector. The combined deep engine reads the partition sector by sector and hands this engine
// every NTFS file record and boot sector it meets; during the scan the engine only notes where
// they lie (a list saved beside its catalogue at every checkpoint, so that a scan continued
// after a stop or a crash loses none of them).
//
// When the scan ends, the engine works out which MFT each record belongs to and the geometry
// of that MFT's volume, and writes its whole catalogue in one go:
// - An MFT is known exactly from its own $MFT record (record 0), whose run list maps every
//   record of it and whose allocated size gives the cluster size; the boot sector of the
//   partition, or an old one met on the way (the backup at a volume's end included), points at
//   such a record or at least gives the MFT's place and cluster size.
// - A record that no known MFT maps is taken to lie in a contiguous MFT starting at its own
//   place minus its number times the record size; records sharing that start share an MFT.
// - The cluster size of a file's data comes from the file's own record when its run list and
//   allocated size prove it; otherwise the clusters most records of its MFT prove, then those
//   of the MFT's record 0 or boot sector, then those of all records met. One odd record never
//   changes the clusters of another.
// - Parent folders are looked up among the records met, not computed from a guessed layout, so
//   that a fragmented MFT or a volume formatted with another cluster size keeps its tree. A
//   parent that was not met, or whose slot now holds something else, becomes
//   "LostFolder<N>" at the top level.
// Files of several MFTs (formats one over another) are all reported; folders of different MFTs
// never share an id. Records that are in use in the file system the partition holds now are
// reported too, marked with kInCurrentFileSystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/met_scan_engine.h"
#include "disk/sector_device.h"
#include "ntfs/mft_rebuild.h"
#include "ntfs/volume.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

class CProfessionalNtfsRecovery : public core::CMetScanEngine {
 public:
  CProfessionalNtfsRecovery();

  // During the scan, the files met so far; after Finish, the catalogue's records.
  uint64_t GetFoundCount() override;
  // Starts a scan: with an empty name a new catalogue and an empty list of met sectors; with a
  // saved catalogue's name, that catalogue and the sectors its scan had met.
  int BeginScan(const std::string& saved_name);
  // The sector scan met an NTFS file record at `lba`; `bytes` holds `available` bytes from
  // its first sector on (the header is enough; the record is read again when the scan ends).
  void NoteRecord(const uint8_t* bytes, size_t available, uint64_t lba);
  // The sector scan met a sector that passes the NTFS boot-sector test.
  void NoteBootSector(uint64_t lba);
  // Rebuilds the files and folders from every sector met and writes them as the catalogue,
  // replacing what it held. 0, or the catalogue's write error.
  int Finish();

  // Where the data of a file met so far begins, when the scan can already tell: the record
  // lies in an MFT whose volume start is known (the partition's own, or one whose $MFT record
  // was met), proves its cluster size, and names a type the detectors know. The deep scan
  // steps over such a file instead of carving it a second time.
  struct NamedExtent {
    uint64_t sectors = 0;   // of the first run of its data
    std::string extension;  // lower case
  };
  const NamedExtent* NamedExtentAt(uint64_t lba) const {
    if (named_filter_.empty()) return nullptr;
    const uint64_t bit = NamedFilterBit(lba);
    if (!((named_filter_[bit / 64] >> (bit % 64)) & 1)) return nullptr;
    return FindNamedExtent(lba);
  }

  // Sectors met (records and boot sectors), for tests and the scan's note.
  size_t met_count() { return met().entries().size(); }

 protected:
  int OpenData(const core::FoundFileRecord& record,
               std::unique_ptr<core::FileDataSource>* out) override;
  uint32_t RootFolderId() const override { return 5; }

 private:
  // A volume of a given start, cluster size and record size, kept for reads of file data.
  NtfsVolume* VolumeFor(uint64_t start, uint32_t cluster_size, uint32_t record_size);
  // Points the volume's record reads at the records around the base record at `lba` with
  // number `number` (extension records lie next to their base record in the same MFT).
  void ReadRecordsNear(NtfsVolume* volume, uint64_t lba, uint32_t number);

  static uint64_t NamedFilterBit(uint64_t lba) { return (lba * 0x9E3779B97F4A7C15ull) >> 44; }
  const NamedExtent* FindNamedExtent(uint64_t lba) const;
  // Notes where a record's data begins (NamedExtentAt), from the record's own bytes.
  void NoteNamedExtent(const uint8_t* bytes, size_t available, uint64_t lba, uint32_t number);

  // MFTs whose volume start the scan knows: the sector of record 0 → volume start.
  std::unordered_map<uint64_t, uint64_t> known_origins_;
  std::unordered_map<uint64_t, NamedExtent> named_extents_;
  // One bit per hash of a start sector in named_extents_: most sectors are turned away here,
  // without a lookup in the map.
  std::vector<uint64_t> named_filter_;
  std::vector<uint8_t> scratch_;
  uint64_t met_files_ = 0;
  bool finished_ = false;
  std::map<std::tuple<uint64_t, uint32_t, uint32_t>, std::unique_ptr<NtfsVolume>> volumes_;
};

}  // namespace korvalin::ntfs

// An NTFS volume opened on a sector device: its geometry from the boot sector, the run list of
// the MFT, and the reads every NTFS engine needs (MFT bytes, single records, clusters, the
// unnamed data stream of a file). Everything is read through the device's bounded sector read;
// nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/copy_out.h"
#include "disk/sector_device.h"
#include "ntfs/mft_layout.h"
#include "ntfs/run_list.h"

namespace korvalin::ntfs {

// Results besides the common codes.
inline constexpr int kNoFileRecord = -1;   // the place holds no "FILE" record
inline constexpr int kNoAttribute = -100;  // the record has no such attribute

// Where a file's unnamed data stream lies.
struct FileData {
  bool resident = false;
  std::vector<uint8_t> bytes;  // resident value
  std::vector<DataRun> runs;   // non-resident runs, in file order
  uint64_t size = 0;           // bytes of the stream
  uint64_t initialized_size = 0;  // bytes past this read as zeros
  uint64_t allocated_size = 0;    // bytes of the clusters the runs cover, sparse ones included
  uint16_t flags = 0;             // attribute header flags of the first segment
  uint8_t compression_unit = 0;   // log2 of clusters per compression unit

  bool compressed() const { return (flags & kAttrFlagCompressionMask) != 0; }
  bool encrypted() const { return (flags & kAttrFlagEncrypted) != 0; }
};

class NtfsVolume {
 public:
  // Binds to the volume whose boot sector is at device sector `start` and that spans `count`
  // device sectors, reads the geometry and the MFT's runs. The device must stay open while the
  // volume is used. 0; the error of the boot-sector or record-0 read; kErrFileCorrupt when
  // record 0 ($MFT) is damaged or maps no record. The MFT's run list ends before a sparse run
  // or a run past the clusters the boot sector declares, and the MFT is taken to be no larger
  // than the volume and than 2^32 records.
  int Open(disk::SectorDevice* device, uint64_t start, uint64_t count);
  // Binds to a volume known only from records met elsewhere (its boot sector and MFT may be
  // gone): it starts at device sector `start`, spans `count` sectors and has clusters of
  // `cluster_size` bytes and records of `record_size` bytes. It has no MFT runs; records are
  // read through the reader set with SetRecordReader. 87 for a geometry that cannot be one.
  int OpenGeometry(disk::SectorDevice* device, uint64_t start, uint64_t count,
                   uint32_t cluster_size, uint32_t record_size);
  // Reads record `number` into `out` (record_size() bytes, not yet repaired): 0, or why not.
  using RecordReader = std::function<int(uint32_t number, std::vector<uint8_t>* out)>;
  // Where ReadRecord finds records from now on, in place of the MFT's runs.
  void SetRecordReader(RecordReader reader) { record_reader_ = std::move(reader); }

  uint64_t start_sector() const { return start_; }     // device sectors
  uint64_t sector_count() const { return count_; }     // device sectors
  uint32_t bytes_per_sector() const { return bytes_per_sector_; }
  uint32_t sectors_per_cluster() const { return sectors_per_cluster_; }
  uint32_t cluster_size() const { return cluster_size_; }
  uint32_t record_size() const { return record_size_; }
  uint64_t total_clusters() const { return total_clusters_; }
  const std::vector<DataRun>& mft_runs() const { return mft_runs_; }
  disk::SectorDevice& device() { return *device_; }
  // Records the MFT's runs cover.
  uint64_t RecordCount() const;

  // Reads `length` bytes of the MFT's data from byte `offset`, across runs. 87 when the range
  // leaves the MFT.
  int ReadMft(uint64_t offset, size_t length, uint8_t* out);
  // Reads record `number` into `out` (record_size() bytes) and repairs it. kNoFileRecord when
  // it carries no "FILE" signature or its update sequence is broken; 87 beyond the MFT.
  int ReadRecord(uint32_t number, std::vector<uint8_t>* out);
  // Device sector of the first byte of record `number`; 0 when it lies beyond the MFT.
  uint64_t RecordSector(uint32_t number) const;

  // Reads bytes at a byte offset from the volume's start (any alignment).
  int ReadVolumeBytes(uint64_t offset, size_t length, uint8_t* out);

  // The unnamed data stream of the base record `record` (already repaired), following its
  // attribute list into other records when it has one. kNoAttribute without a data stream.
  int LocateData(const uint8_t* record, FileData* out);

  // The entries of an $ATTRIBUTE_LIST attribute (resident or not). False when they cannot be
  // read or are implausibly large. A non-resident list is read to the end of its clusters, not
  // only to its recorded size: the bytes past that size may hold entries the list still had
  // before the file was deleted, so callers check every entry they act on.
  bool ReadAttributeList(const AttributeView& list, std::vector<uint8_t>* entries);
  // Record `number` when it is an extension record of base record `base_number`.
  bool ReadExtensionRecord(uint32_t number, uint32_t base_number, std::vector<uint8_t>* out);

  // Device extents of the first `size` bytes of a non-resident stream: sparse runs and the
  // part past the initialized size read as zeros. 87 when a run lies outside the volume. A run
  // inside the volume but past the end of the source (an image cut short) ends the extents
  // there, and `cut_at` gets the stream offset where they end (UINT64_MAX when none did).
  int DataExtents(const FileData& data, std::vector<core::Extent>* out, uint64_t* cut_at) const;

 private:
  int CollectFromList(const uint8_t* base, const AttributeView& list, FileData* out);
  int ReadDataSegment(const uint8_t* record, size_t size, uint64_t lowest_vcn, bool first,
                      FileData* out);

  disk::SectorDevice* device_ = nullptr;
  uint64_t start_ = 0;
  uint64_t count_ = 0;
  uint32_t device_sector_ = 512;
  uint32_t bytes_per_sector_ = 512;
  uint32_t sectors_per_cluster_ = 1;
  uint32_t cluster_size_ = 512;
  uint32_t record_size_ = 1024;
  uint64_t total_clusters_ = 0;    // the clusters the source holds
  uint64_t claimed_clusters_ = 0;  // the clusters the boot sector gives the volume
  uint64_t mft_bytes_ = 0;  // bytes of the MFT that hold records
  std::vector<DataRun> mft_runs_;
  std::vector<uint8_t> bounce_;
  RecordReader record_reader_;
};

}  // namespace korvalin::ntfs

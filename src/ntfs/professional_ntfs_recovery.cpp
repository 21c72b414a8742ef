/*
 * The engine records where NTFS file records and boot sectors lie during a sector scan, and counts
 * the non-directory file records among them. For a record whose MFT start is already known, it
 * also notes where the file's data begins, so the scan can step over that data. BeginScan must run
 * first: it clears the per-scan state, seeds known_origins_ from the partition's boot sector and
 * reloads any saved list of met sectors. Finish passes every met sector to RebuildFromRecords,
 * which gets one volume per geometry through VolumeFor and ReadRecordsNear. OpenData later reopens
 * a catalogued record through the same cached volumes_.
 */
#include "ntfs/professional_ntfs_recovery.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/categories.h"
#include "core/folder_levels.h"
#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "filetype/signature_table.h"
#include "ntfs/boot_sector.h"
#include "ntfs/compressed_stream.h"
#include "ntfs/content_check.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "ntfs/run_list.h"
#include "platform/platform.h"

namespace korvalin::ntfs {

CProfessionalNtfsRecovery::CProfessionalNtfsRecovery() : CMetScanEngine(core::kEngineDeepNtfs) {}

uint64_t CProfessionalNtfsRecovery::GetFoundCount() {
  // While scanning, the count is the running met_files_; once Finish has run, the catalogue's own
  // count replaces it.
  return finished_ ? CCatalogueEngine::GetFoundCount() : met_files_;
}

int CProfessionalNtfsRecovery::BeginScan(const std::string& saved_name) {
  met_files_ = 0;
  finished_ = false;
  named_extents_.clear();
  named_filter_.clear();
  known_origins_.clear();
  // The partition's own MFT, as its boot sector places it.
  std::vector<uint8_t> boot(std::max<uint32_t>(512, device().sector_size));
  uint32_t got = 0;
  // The buffer is at least 512 bytes even when the device reports smaller sectors, and only a full
  // one-sector read that passes the boot test is used.
  if (is_open() &&
      disk::ReadSectors(1, device(), boot.data(), range_start(), device().sector_size, &got) ==
          kOk &&
      got == 1 && IsNtfsBootSector(boot.data())) {
    const NtfsBootInfo b = ReadNtfsBootInfo(boot.data());
    // Clusters are converted to device sectors: 512-byte sectors with 8 per cluster on a 512-byte
    // device give 8, and on a 4096-byte device give 1. A cluster smaller than a device sector
    // gives 0, which the next line skips.
    const uint64_t per_cluster = uint64_t{b.bytes_per_sector} * b.sectors_per_cluster /
                                 std::max<uint32_t>(1, device().sector_size);
    // This keeps range_start() + mft_cluster * per_cluster from overflowing. The key is the sector
    // of record 0 and the value is the volume start.
    if (per_cluster != 0 && b.mft_cluster < (UINT64_MAX - range_start()) / per_cluster) {
      known_origins_.emplace(range_start() + b.mft_cluster * per_cluster, range_start());
    }
  }
  int rc = BeginMetScan("Pro_Ntfs_", saved_name);
  if (rc != kOk) return rc;
  // A resumed scan recounts its files from the restored list, using the same test as NoteRecord,
  // so its count matches a scan that never stopped.
  for (const core::MetSector& m : met().entries()) {
    if (m.kind == kMetRecord && m.number != kMftRecordMft && !(m.flags & kRecFlagDirectory)) {
      ++met_files_;
    }
  }
  return kOk;
}

void CProfessionalNtfsRecovery::NoteRecord(const uint8_t* bytes, size_t available, uint64_t lba) {
  const RecordHeader h = ReadRecordHeader(bytes);
  // System records other than $MFT itself, and numbers no MFT reaches, say nothing of files.
  if ((h.number != kMftRecordMft && h.number <= kLastSystemRecord) ||
      h.number >= kMaxDeepRecordNumber) {
    return;
  }
  // Extension records are read through their base record.
  if (h.base_reference != 0) return;
  met().Add({lba, h.number, h.flags, kMetRecord});
  if (h.number != kMftRecordMft && !(h.flags & kRecFlagDirectory)) ++met_files_;
  // A failure while noting the extent, such as a failed allocation, is swallowed. The met entry is
  // already stored, so the record still takes part in the rebuild.
  try {
    NoteNamedExtent(bytes, available, lba, h.number);
  } catch (const std::exception&) {
  }
}

namespace {

// NamedFilterBit gives 20 bits.
constexpr uint64_t kNamedFilterBits = uint64_t{1} << 20;

}  // namespace

const CProfessionalNtfsRecovery::NamedExtent* CProfessionalNtfsRecovery::FindNamedExtent(
    uint64_t lba) const {
  auto it = named_extents_.find(lba);
  return it == named_extents_.end() ? nullptr : &it->second;
}

void CProfessionalNtfsRecovery::NoteNamedExtent(const uint8_t* bytes, size_t available,
                                                uint64_t lba, uint32_t number) {
  // This caps the map at 4,194,304 entries to bound memory; records met after the cap get no named
  // extent.
  constexpr size_t kMaxNamedExtents = 1 << 22;
  const uint32_t ss = device().sector_size == 0 ? 512 : device().sector_size;
  const uint32_t size = le32(bytes, kRecBytesAllocated);
  // The allocated size comes from the header and must lie wholly within `available`, fall in the
  // record-size range and be a power of two, such as 1024 or 4096.
  if (available < size || size < kMinRecord || size > kMaxRecord ||
      !std::has_single_bit(uint64_t{size}) || named_extents_.size() >= kMaxNamedExtents) {
    return;
  }
  // Fixups rewrite the record, so they are applied to a copy and the caller's bytes stay
  // untouched.
  scratch_.assign(bytes, bytes + size);
  if (!ApplyFixups(scratch_.data(), scratch_.size())) return;
  AttributeView data;
  std::vector<DataRun> runs;
  if (!FirstDataAttribute(scratch_.data(), size, &data) || !data.non_resident) return;
  DecodeRunList(data, &runs);
  const uint32_t cluster = ProvenClusterSize(scratch_.data(), size);
  // The record must prove a cluster of at least one device sector, and its data must start with a
  // run that is on the disk.
  if (cluster < ss || runs.empty() || runs.front().sparse) return;
  const uint64_t per_cluster = cluster / ss;
  const uint64_t per_record = std::max<uint32_t>(1, size / ss);
  if (number == kMftRecordMft) {
    // An MFT's own record: its volume starts its first cluster before it.
    if (runs.front().lcn <= lba / per_cluster) {
      known_origins_.emplace(lba, lba - runs.front().lcn * per_cluster);
    }
    return;
  }
  // In a contiguous MFT, record n lies n * per_record sectors after record 0. Record 40 with
  // 1024-byte records on 512-byte sectors at 6,293,584 points back to 6,293,504. This guard stops
  // the subtraction from going below zero.
  if (uint64_t{number} * per_record > lba) return;
  auto origin = known_origins_.find(lba - uint64_t{number} * per_record);
  if (origin == known_origins_.end()) return;
  FileName fn;
  if (!PreferredFileName(scratch_.data(), size, &fn)) return;
  std::string extension = core::AsciiLower(core::NameExtension(fn.name));
  // Only named files whose lower-case extension the signature table knows are noted.
  if (extension.empty() || filetype::FindRowByExtension(extension) == nullptr) return;
  const uint64_t start = origin->second + runs.front().lcn * per_cluster;
  // The extent covers the first run only, in device sectors. A later record whose data starts at
  // the same sector overwrites the earlier entry.
  named_extents_[start] = {runs.front().length * per_cluster, std::move(extension)};
  // The filter is allocated on first use: 2^20 bits in 16,384 words.
  if (named_filter_.empty()) named_filter_.assign(kNamedFilterBits / 64, 0);
  const uint64_t bit = NamedFilterBit(start);
  // Setting the bit hashed from the start means a later lookup of that sector can never miss it.
  // Collisions only cost a map lookup.
  named_filter_[bit / 64] |= uint64_t{1} << (bit % 64);
}

void CProfessionalNtfsRecovery::NoteBootSector(uint64_t lba) {
  met().Add({lba, 0, 0, kMetBootSector});
}

int CProfessionalNtfsRecovery::Finish() {
  // Without a catalogue there is nothing to rebuild, so only the scan's progress is saved.
  if (catalog() == nullptr) return SaveProgress();
  int rc = StartRebuild();
  if (rc != kOk) return rc;
  // finished_ is set before the rebuild so that GetFoundCount reads the catalogue from here on.
  finished_ = true;
  // With no open device the rebuild is skipped and the catalogue is not flushed.
  if (!is_open()) return kOk;
  RebuildFromRecords(
      device(), range_start(), range_count(), drive(), *catalog(),
      [this](uint64_t start, uint32_t cluster, uint32_t record_size, uint64_t lba,
             uint32_t number) -> NtfsVolume* {
        NtfsVolume* v = VolumeFor(start, cluster, record_size);
        if (v != nullptr) ReadRecordsNear(v, lba, number);
        return v;
      },
      met().entries());
  // The result is the catalogue's write status.
  return catalog()->Flush();
}

NtfsVolume* CProfessionalNtfsRecovery::VolumeFor(uint64_t start, uint32_t cluster_size,
                                                 uint32_t record_size) {
  auto key = std::make_tuple(start, cluster_size, record_size);
  auto it = volumes_.find(key);
  if (it != volumes_.end()) return it->second.get();
  auto volume = std::make_unique<NtfsVolume>();
  if (start >= device().sector_count ||
      volume->OpenGeometry(&device(), start, device().sector_count - start, cluster_size,
                           record_size) != kOk) {
    return nullptr;
  }
  return volumes_.emplace(key, std::move(volume)).first->second.get();
}

void CProfessionalNtfsRecovery::ReadRecordsNear(NtfsVolume* volume, uint64_t lba, uint32_t number) {
  // This replaces the volume's reader, so the base record of the most recent call is the one every
  // later read is measured from.
  const uint32_t record_size = volume->record_size();
  disk::SectorDevice* device = &this->device();
  volume->SetRecordReader(
      [device, lba, number, record_size](uint32_t other, std::vector<uint8_t>* out) {
        const uint32_t ss = device->sector_size == 0 ? 512 : device->sector_size;
        const uint64_t per_record = std::max<uint32_t>(1, record_size / ss);
        // Record `other` lies (other - number) * per_record sectors from the base record. With
        // base 100 at lba 5000 and per_record 2, record 98 is read at 4996.
        const int64_t delta = (static_cast<int64_t>(other) - static_cast<int64_t>(number)) *
                              static_cast<int64_t>(per_record);
        // A record that would lie before sector 0 cannot be read.
        if (delta < 0 && static_cast<uint64_t>(-delta) > lba) return kErrInvalidParameter;
        const uint64_t at = lba + delta;
        out->resize(record_size);
        uint32_t got = 0;
        int rc = disk::ReadSectors(record_size / ss, *device, out->data(), at, ss, &got);
        if (rc != kOk) return rc;
        // A short read, a missing FILE signature or a different record number means the slot holds
        // something else. ReadRecord applies the fixups afterwards.
        if (got != record_size / ss || !HasFileSignature(out->data(), out->size()) ||
            le32(out->data(), kRecNumber) != other) {
          return kNoFileRecord;
        }
        return kOk;
      });
}

int CProfessionalNtfsRecovery::OpenData(const core::FoundFileRecord& record,
                                        std::unique_ptr<core::FileDataSource>* out) {
  if (!is_open()) return kErrInvalidParameter;
  std::vector<uint8_t> rec;
  int rc = ReadRecordAt(device(), record.MetaLba, &rec);
  if (rc < 0) return kErrInvalidParameter;  // the place no longer holds a file record
  if (rc != kOk) return rc;
  const RecordHeader h = ReadRecordHeader(rec.data());
  // Directories have no file data to open.
  if (h.flags & kRecFlagDirectory) return kErrInvalidParameter;
  // The geometry comes from the catalogued record, with the record size taken from the record just
  // read.
  NtfsVolume* volume =
      VolumeFor(record.PartitionLba, record.ClusterSize, static_cast<uint32_t>(rec.size()));
  if (volume == nullptr) return kErrInvalidParameter;
  ReadRecordsNear(volume, record.MetaLba, h.number);
  FileData data;
  if (volume->LocateData(rec.data(), &data) != kOk) return kErrInvalidParameter;
  if (data.encrypted()) return kErrEncrypted;
  if (data.resident) {
    *out = std::make_unique<core::MemoryDataSource>(std::move(data.bytes));
    return kOk;
  }
  // Non-resident data is either decompressed or mapped to disk extents. cut_at marks where the
  // stream stops because a run goes past the end of the source.
  if (data.compressed()) return CompressedDataSource::Open(*volume, std::move(data), out);
  std::vector<core::Extent> extents;
  uint64_t cut_at = UINT64_MAX;
  rc = volume->DataExtents(data, &extents, &cut_at);
  if (rc != kOk) return rc;
  *out = std::make_unique<core::ExtentDataSource>(device(), device().sector_size,
                                                  std::move(extents), cut_at);
  return kOk;
}

}  // namespace korvalin::ntfs

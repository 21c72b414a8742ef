#include "ntfs/volume.h"

#include <algorithm>
#include <cstring>

#include "disk/little_endian.h"
#include "ntfs/boot_check.h"
#include "ntfs/boot_sector.h"
#include "ntfs/mft_layout.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

namespace {

// A non-resident attribute list larger than this is taken for garbage.
constexpr uint64_t kMaxAttributeList = 1 << 20;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The first unnamed $DATA attribute of a record whose lowest VCN is `vcn`.
bool FindDataAttribute(const uint8_t* record, size_t size, uint64_t vcn, AttributeView* out) {
  AttributeWalker walker(record, size);
  AttributeView a;
  while (walker.Next(&a)) {
    if (a.type == kAttrData && a.name_length == 0 && a.LowestVcn() == vcn) {
      *out = a;
      return true;
    }
  }
  return false;
}

// Bytes of `clusters` clusters, saturating instead of wrapping.
uint64_t ClusterBytes(uint64_t clusters, uint64_t cluster_size) {
  if (cluster_size != 0 && clusters > UINT64_MAX / cluster_size) return UINT64_MAX;
  return clusters * cluster_size;
}

// The MFT's runs up to the first that cannot be part of it: a sparse run (the MFT has every
// record on the disk) or one that ends past the clusters the volume declares. The runs after
// such a run lie at unknown places and are dropped too.
void KeepPlausibleMftRuns(std::vector<DataRun>* runs, uint64_t declared_clusters) {
  auto bad = std::find_if(runs->begin(), runs->end(), [&](const DataRun& r) {
    return r.sparse || r.lcn > declared_clusters || r.length > declared_clusters - r.lcn;
  });
  runs->erase(bad, runs->end());
}

}  // namespace

int NtfsVolume::Open(disk::SectorDevice* device, uint64_t start, uint64_t count) {
  device_ = device;
  start_ = start;
  device_sector_ = device->sector_size == 0 ? 512 : device->sector_size;
  count_ = std::min(count, device->sector_count > start ? device->sector_count - start : 0);
  mft_runs_.clear();
  std::vector<uint8_t> boot(std::max<uint32_t>(512, device_sector_));
  int rc = ReadVolumeBytes(0, boot.size(), boot.data());
  if (rc != kOk) return rc;
  if (!IsNtfsBootSector(boot.data())) return kErrInvalidParameter;
  NtfsBootInfo info = ReadNtfsBootInfo(boot.data());
  // A total damaged to something smaller than the volume: the backup copy in the volume's last
  // sector still counts it whole, and the clusters after the smaller end are the volume's too.
  const NtfsBootCheck check = CheckNtfsBootSector(*device, start, count_, boot.data());
  if (check.total_disputed) info.total_sectors = check.backup_total_sectors;
  if (!IsPowerOfTwo(info.bytes_per_sector) || info.bytes_per_sector > 65536) {
    return kErrInvalidParameter;
  }
  bytes_per_sector_ = info.bytes_per_sector;
  sectors_per_cluster_ = info.sectors_per_cluster;
  cluster_size_ = bytes_per_sector_ * sectors_per_cluster_;
  record_size_ = bytes_per_sector_ == 512 ? 1024 : bytes_per_sector_;
  uint64_t volume_bytes = count_ * device_sector_;
  claimed_clusters_ = info.total_sectors / sectors_per_cluster_;
  total_clusters_ = std::min(claimed_clusters_, volume_bytes / cluster_size_);

  // Record 0 is $MFT; its data stream maps every record, itself included. Without it there
  // is nothing to scan: that is an error, not an empty volume.
  const uint64_t declared_clusters = info.total_sectors / sectors_per_cluster_;
  if (info.mft_cluster >= declared_clusters) return kErrFileCorrupt;
  uint64_t mft_offset = info.mft_cluster * cluster_size_;
  std::vector<uint8_t> rec(record_size_);
  rc = ReadVolumeBytes(mft_offset, rec.size(), rec.data());
  if (rc != kOk) return rc;
  if (!HasFileSignature(rec.data(), rec.size())) return kErrFileCorrupt;
  // Trust the record's own allocated size when it is a sane one (a volume formatted with a
  // record size other than the usual one for its sector size).
  uint32_t allocated = le32(rec.data(), kRecBytesAllocated);
  if (allocated != record_size_ && IsPowerOfTwo(allocated) && allocated >= 512 &&
      allocated <= 65536) {
    record_size_ = allocated;
    rec.resize(record_size_);
    rc = ReadVolumeBytes(mft_offset, rec.size(), rec.data());
    if (rc != kOk) return rc;
  }
  if (!ApplyFixups(rec.data(), rec.size())) return kErrFileCorrupt;
  AttributeView data;
  if (!FindDataAttribute(rec.data(), rec.size(), 0, &data)) return kErrFileCorrupt;
  DecodeRunList(data, &mft_runs_);
  KeepPlausibleMftRuns(&mft_runs_, declared_clusters);
  uint64_t size = 0, initialized = 0;
  mft_bytes_ = ClusterBytes(TotalClusters(mft_runs_), cluster_size_);
  if (data.NonResidentSizes(&size, &initialized)) mft_bytes_ = std::min(mft_bytes_, size);
  // A fragmented MFT may keep the rest of its runs in extension records, which the first
  // runs already reach.
  FileData full;
  if (LocateData(rec.data(), &full) == kOk && !full.resident) {
    KeepPlausibleMftRuns(&full.runs, declared_clusters);
    if (TotalClusters(full.runs) > TotalClusters(mft_runs_)) {
      mft_runs_ = std::move(full.runs);
      mft_bytes_ = std::min(ClusterBytes(TotalClusters(mft_runs_), cluster_size_), full.size);
    }
  }
  // Record numbers are 32 bits wide, and the MFT cannot be larger than the volume: a crafted
  // size or run list must not make a scan read far more than the device holds.
  mft_bytes_ = std::min({mft_bytes_, ClusterBytes(total_clusters_, cluster_size_),
                         (uint64_t{1} << 32) * record_size_});
  if (mft_bytes_ / record_size_ == 0) return kErrFileCorrupt;
  return kOk;
}

int NtfsVolume::OpenGeometry(disk::SectorDevice* device, uint64_t start, uint64_t count,
                             uint32_t cluster_size, uint32_t record_size) {
  device_ = device;
  start_ = start;
  device_sector_ = device->sector_size == 0 ? 512 : device->sector_size;
  count_ = std::min(count, device->sector_count > start ? device->sector_count - start : 0);
  mft_runs_.clear();
  mft_bytes_ = 0;
  if (!IsPowerOfTwo(cluster_size) || cluster_size < device_sector_ ||
      cluster_size > kMaxClusterBytes || !IsPowerOfTwo(record_size) || record_size < 512 ||
      record_size > 65536) {
    return kErrInvalidParameter;
  }
  bytes_per_sector_ = device_sector_;
  cluster_size_ = cluster_size;
  sectors_per_cluster_ = cluster_size / device_sector_;
  record_size_ = record_size;
  total_clusters_ = count_ * device_sector_ / cluster_size_;
  claimed_clusters_ = total_clusters_;
  return kOk;
}

uint64_t NtfsVolume::RecordCount() const { return mft_bytes_ / record_size_; }

int NtfsVolume::ReadVolumeBytes(uint64_t offset, size_t length, uint8_t* out) {
  if (device_ == nullptr) return kErrInvalidParameter;
  uint64_t volume_bytes = count_ * device_sector_;
  if (offset > volume_bytes || length > volume_bytes - offset) return kErrInvalidParameter;
  uint64_t abs = start_ * device_sector_ + offset;
  uint32_t got = 0;
  if (abs % device_sector_ == 0 && length % device_sector_ == 0) {
    return disk::ReadSectors(static_cast<uint32_t>(length / device_sector_), *device_, out,
                             abs / device_sector_, device_sector_, &got);
  }
  uint64_t first = abs / device_sector_;
  uint64_t last = (abs + length + device_sector_ - 1) / device_sector_;
  bounce_.resize((last - first) * device_sector_);
  int rc = disk::ReadSectors(static_cast<uint32_t>(last - first), *device_, bounce_.data(), first,
                             device_sector_, &got);
  if (rc != kOk) return rc;
  std::memcpy(out, bounce_.data() + (abs - first * device_sector_), length);
  return kOk;
}

int NtfsVolume::ReadMft(uint64_t offset, size_t length, uint8_t* out) {
  if (offset > mft_bytes_ || length > mft_bytes_ - offset) return kErrInvalidParameter;
  uint64_t run_start = 0;  // byte offset of the current run inside the MFT
  for (const DataRun& r : mft_runs_) {
    if (length == 0) break;
    uint64_t run_bytes = ClusterBytes(r.length, cluster_size_);
    if (offset - run_start < run_bytes) {
      uint64_t inside = offset - run_start;
      size_t n = static_cast<size_t>(std::min<uint64_t>(length, run_bytes - inside));
      if (r.sparse) {
        std::memset(out, 0, n);
      } else {
        int rc = ReadVolumeBytes(ClusterBytes(r.lcn, cluster_size_) + inside, n, out);
        if (rc != kOk) return rc;
      }
      out += n;
      offset += n;
      length -= n;
    }
    run_start = run_bytes > UINT64_MAX - run_start ? UINT64_MAX : run_start + run_bytes;
  }
  return length == 0 ? kOk : kErrInvalidParameter;
}

uint64_t NtfsVolume::RecordSector(uint32_t number) const {
  uint64_t offset = uint64_t{number} * record_size_;
  if (offset >= mft_bytes_) return 0;
  uint64_t run_start = 0;
  for (const DataRun& r : mft_runs_) {
    uint64_t run_bytes = ClusterBytes(r.length, cluster_size_);
    if (offset - run_start < run_bytes) {
      if (r.sparse) return 0;
      return start_ + (ClusterBytes(r.lcn, cluster_size_) + (offset - run_start)) / device_sector_;
    }
    run_start = run_bytes > UINT64_MAX - run_start ? UINT64_MAX : run_start + run_bytes;
  }
  return 0;
}

int NtfsVolume::ReadRecord(uint32_t number, std::vector<uint8_t>* out) {
  out->resize(record_size_);
  int rc;
  if (record_reader_) {
    rc = record_reader_(number, out);
    out->resize(record_size_);
  } else {
    uint64_t offset = uint64_t{number} * record_size_;
    if (offset + record_size_ > mft_bytes_) return kErrInvalidParameter;
    rc = ReadMft(offset, record_size_, out->data());
  }
  if (rc != kOk) return rc;
  if (!HasFileSignature(out->data(), out->size())) return kNoFileRecord;
  if (!ApplyFixups(out->data(), out->size())) return kNoFileRecord;
  return kOk;
}

int NtfsVolume::ReadDataSegment(const uint8_t* record, size_t size, uint64_t lowest_vcn, bool first,
                                FileData* out) {
  AttributeView a;
  if (!FindDataAttribute(record, size, lowest_vcn, &a)) return kNoAttribute;
  if (first && a.length >= kAttrFlags + 2) out->flags = le16(a.data, kAttrFlags);
  if (first && a.non_resident && a.length >= kAttrNonResidentHeader) {
    out->compression_unit = a.data[kAttrCompressionUnit];
  }
  if (!a.non_resident) {
    if (!first) return kNoAttribute;
    const uint8_t* value;
    uint32_t len;
    if (!a.ResidentValue(&value, &len)) return kNoAttribute;
    out->resident = true;
    out->bytes.assign(value, value + len);
    out->size = out->initialized_size = len;
    return kOk;
  }
  if (first) {
    if (!a.NonResidentSizes(&out->size, &out->initialized_size)) return kNoAttribute;
    out->allocated_size = le64(a.data, kAttrAllocatedSize);
  }
  DecodeRunList(a, &out->runs);
  return kOk;
}

int NtfsVolume::LocateData(const uint8_t* record, FileData* out) {
  *out = FileData{};
  AttributeWalker walker(record, record_size_);
  AttributeView a;
  while (walker.Next(&a)) {
    if (a.type == kAttrAttributeList) return CollectFromList(record, a, out);
  }
  return ReadDataSegment(record, record_size_, 0, true, out);
}

bool NtfsVolume::ReadAttributeList(const AttributeView& list, std::vector<uint8_t>* entries) {
  const uint8_t* value;
  uint32_t value_length;
  if (list.ResidentValue(&value, &value_length)) {
    entries->assign(value, value + value_length);
    return true;
  }
  uint64_t size = 0, initialized = 0;
  if (!list.NonResidentSizes(&size, &initialized) || size > kMaxAttributeList) return false;
  std::vector<DataRun> runs;
  DecodeRunList(list, &runs);
  // When ntfs-3g deletes a file whose name lives in an extension record, it drops that name's
  // entry and shrinks the list's recorded size without writing the list out again: the last
  // entry, often the one that maps the tail of the file's data, then lies past the size. The
  // list's own clusters (as many as its allocated size names, within the bound) are read
  // whole; the entries past the size are checked like all others by whoever acts on them.
  const uint64_t allocated = le64(list.data, kAttrAllocatedSize);
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>({std::max(size, allocated),
                          ClusterBytes(TotalClusters(runs), cluster_size_), kMaxAttributeList}));
  if (want < size) return false;
  entries->resize(want);
  size_t filled = 0;
  for (const DataRun& r : runs) {
    if (filled == want) break;
    size_t n = static_cast<size_t>(
        std::min<uint64_t>(ClusterBytes(r.length, cluster_size_), want - filled));
    if (r.sparse || r.lcn > total_clusters_ || r.length > total_clusters_ - r.lcn ||
        ReadVolumeBytes(r.lcn * cluster_size_, n, entries->data() + filled) != kOk) {
      break;
    }
    filled += n;
  }
  // The recorded part must be there; what follows it is a bonus.
  if (filled < size) return false;
  entries->resize(filled);
  return true;
}

bool NtfsVolume::ReadExtensionRecord(uint32_t number, uint32_t base_number,
                                     std::vector<uint8_t>* out) {
  // A slot reused by another file no longer holds this file's attributes.
  return ReadRecord(number, out) == kOk &&
         ReadRecordHeader(out->data()).base_reference == base_number;
}

int NtfsVolume::CollectFromList(const uint8_t* base, const AttributeView& list, FileData* out) {
  std::vector<uint8_t> entries;
  if (!ReadAttributeList(list, &entries)) return kNoAttribute;

  uint32_t base_number = ReadRecordHeader(base).number;
  auto needed_clusters = [this](const FileData& d) {
    const uint64_t bytes = std::max(d.size, d.allocated_size);
    return bytes / cluster_size_ + (bytes % cluster_size_ != 0);
  };
  std::vector<uint8_t> other;
  uint32_t other_number = 0;
  bool have_other = false;
  bool found_first = false;
  size_t pos = 0;
  while (pos + kAlHeaderSize <= entries.size()) {
    const uint8_t* e = entries.data() + pos;
    uint32_t type = le32(e, kAlType);
    uint16_t length = le16(e, kAlLength);
    if (type == 0 || type == kAttrEnd || length < kAlHeaderSize || length > entries.size() - pos) {
      break;
    }
    pos += length;
    if (type < kAttrData || e[kAlNameLength] != 0) continue;
    if (type > kAttrData) break;  // entries are sorted by type
    uint64_t vcn = le64(e, kAlLowestVcn);
    uint32_t number = static_cast<uint32_t>(le64(e, kAlReference) & kRecordNumberMask);
    // Segments must follow one another; a missing one leaves the stream cut short there.
    if (vcn != TotalClusters(out->runs) || (vcn == 0) == found_first) break;
    const uint8_t* rec = base;
    if (number != base_number) {
      if (!have_other || other_number != number) {
        have_other = ReadExtensionRecord(number, base_number, &other);
        other_number = number;
      }
      if (!have_other) break;
      rec = other.data();
    }
    if (ReadDataSegment(rec, record_size_, vcn, vcn == 0, out) != kOk) break;
    found_first = true;
    if (out->resident) break;
    // A segment that maps nothing cannot be followed by one that continues it; and once the
    // stream's clusters are all mapped, further entries (stale ones past the list's recorded
    // size, see ReadAttributeList) have nothing to add.
    const uint64_t mapped = TotalClusters(out->runs);
    if (mapped == vcn || mapped >= needed_clusters(*out)) break;
  }
  return found_first ? kOk : kNoAttribute;
}

int NtfsVolume::DataExtents(const FileData& data, std::vector<core::Extent>* out,
                            uint64_t* cut_at) const {
  out->clear();
  *cut_at = UINT64_MAX;
  if (cluster_size_ % device_sector_ != 0) return kErrInvalidParameter;
  uint64_t sectors_per_cluster = cluster_size_ / device_sector_;
  uint64_t vpos = 0;  // byte offset inside the stream
  for (const DataRun& r : data.runs) {
    if (vpos >= data.size) break;
    const uint64_t limit = std::max(claimed_clusters_, total_clusters_);
    if (!r.sparse && (r.lcn > limit || r.length > limit - r.lcn)) return kErrInvalidParameter;
    uint64_t length = r.length;
    const bool cut = !r.sparse && r.lcn + r.length > total_clusters_;
    if (cut) length = r.lcn < total_clusters_ ? total_clusters_ - r.lcn : 0;
    uint64_t take = std::min(length * cluster_size_, data.size - vpos);
    // Bytes past the initialized size were never written: they read as zeros.
    uint64_t real = 0;
    if (!r.sparse && vpos < data.initialized_size) {
      real = std::min(take, data.initialized_size - vpos);
      real = (real + device_sector_ - 1) / device_sector_ * device_sector_;
      real = std::min(real, length * cluster_size_);
      if (real > 0) {
        out->push_back({start_ + r.lcn * sectors_per_cluster, real / device_sector_, false});
      }
    }
    if (real < take) {
      out->push_back({0, (take - real + device_sector_ - 1) / device_sector_, true});
    }
    vpos += take;
    if (cut) {
      // The run goes on past the end of the source: the stream is read up to there.
      if (vpos < data.size) *cut_at = vpos;
      break;
    }
  }
  return kOk;
}

}  // namespace korvalin::ntfs

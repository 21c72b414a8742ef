#include "ntfs/mft_rebuild.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/categories.h"
#include "core/folder_levels.h"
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

namespace korvalin::ntfs {

namespace {

// Cluster sizes are 512 << i for i below this.
constexpr int kClusterSizes = 13;
// MFTs known exactly (from their $MFT record); more are taken for garbage.
constexpr size_t kMaxExactMfts = 64;
// A current MFT bitmap larger than this is not read (2^27 records).
constexpr uint64_t kMaxMftBitmap = 16 * 1024 * 1024;
// Folder ids of every MFT but the main one, and of lost folders, are handed out from here.
constexpr uint32_t kFirstFreshId = kMaxDeepRecordNumber;

int ClusterIndex(uint64_t bytes) {
  for (int i = 0; i < kClusterSizes; ++i) {
    if (bytes == (uint64_t{512} << i)) return i;
  }
  return -1;
}

// Bytes of `clusters` clusters, saturating instead of wrapping.
uint64_t Bytes(uint64_t clusters, uint64_t cluster) {
  if (cluster != 0 && clusters > UINT64_MAX / cluster) return UINT64_MAX;
  return clusters * cluster;
}

// What the rebuild knows of one record met.
struct Info {
  uint64_t lba = 0;
  uint32_t number = 0;
  uint32_t parent = 0;
  uint32_t own_cluster = 0;  // what its own data proves, or 0
  uint32_t mft = 0;          // index of the MFT it belongs to
  uint32_t record_size = 0;
  uint16_t flags = 0;
  uint16_t sequence = 0;
  uint16_t parent_sequence = 0;
  bool named = false;  // a base record with a $FILE_NAME
  bool folder() const { return (flags & kRecFlagDirectory) != 0; }
  bool in_use() const { return (flags & kRecFlagInUse) != 0; }
};

// One MFT the records met belong to.
struct Mft {
  uint64_t origin = 0;          // device sector of its record 0
  uint64_t start = 0;           // device sector where its volume begins
  uint32_t cluster = 0;         // bytes per cluster; 0 until decided
  uint32_t hint_cluster = 0;    // what its record 0 or a boot sector says
  std::vector<DataRun> runs;    // its exact layout, from its $MFT record; empty when assumed
  bool current = false;         // the MFT the partition's boot sector names now
  std::vector<uint8_t> in_use;  // the current MFT's bitmap of records in use
  std::array<uint32_t, kClusterSizes> votes{};
  uint64_t records = 0;
};

// A volume layout read from a boot sector (the partition's own or one met by the scan).
struct BootHint {
  uint64_t start;    // volume start sector
  uint64_t origin;   // sector of the MFT's record 0
  uint32_t cluster;  // bytes
  bool current;
};

// The rebuild of one scan's records into the catalogue.
class Rebuild {
 public:
  Rebuild(disk::SectorDevice& device, uint64_t range_start, uint64_t range_count, uint16_t drive,
          core::CFoundFileCatalog& catalog,
          std::function<NtfsVolume*(uint64_t, uint32_t, uint32_t, uint64_t, uint32_t)> volume)
      : device_(device),
        ss_(device.sector_size == 0 ? 512 : device.sector_size),
        range_start_(range_start),
        range_count_(range_count),
        drive_(drive),
        catalog_(catalog),
        volume_(std::move(volume)) {}

  void Run(std::vector<core::MetSector> met);

 private:
  void ReadMet(const std::vector<core::MetSector>& met);
  void AddBootHint(const uint8_t* sector, uint64_t lba, bool current_place);
  void FindMfts();
  void LoadCurrentBitmap(Mft* m);
  uint64_t MappedSector(const Mft& m, uint32_t number, uint32_t record_size) const;
  uint32_t AssignMft(const Info& info);
  void DecideClusters();
  uint32_t InitialCluster() const;

  // Folder tree.
  int64_t Lookup(uint32_t mft, uint32_t number) const;
  uint32_t FolderIdOf(uint32_t index);
  uint32_t LostIdOf(uint32_t mft, uint32_t number);
  uint32_t FolderIdFor(uint32_t mft, uint32_t number, uint16_t sequence);
  // The folder id a parent reference resolves to, in `parent_id`, and that folder's level.
  uint32_t WalkParents(uint32_t mft, uint32_t parent, uint16_t sequence, uint32_t* parent_id);
  // A folder's parent folder as its record names it (the root for lost folders).
  uint32_t ParentOf(uint32_t id);
  void AddFolder(uint32_t id);

  void EmitFile(const Info& info);
  void EmitFolder(uint32_t id);
  core::FoundFileRecord* NewRecord(const Info* info);
  bool Current(const Info& info) const;
  uint32_t ClusterOf(const Info& info) const;

  disk::SectorDevice& device_;
  uint32_t ss_;
  uint64_t range_start_;
  uint64_t range_count_;
  uint16_t drive_;
  core::CFoundFileCatalog& catalog_;
  std::function<NtfsVolume*(uint64_t, uint32_t, uint32_t, uint64_t, uint32_t)> volume_;

  std::vector<Info> infos_;
  std::unordered_map<uint64_t, uint32_t> info_at_;                      // lba → index in infos_
  std::vector<std::pair<uint64_t, std::vector<DataRun>>> mft_records_;  // $MFT records met
  std::vector<uint32_t> mft_record_clusters_;
  std::vector<BootHint> hints_;
  std::vector<Mft> mfts_;
  std::unordered_map<uint64_t, uint32_t> mft_by_origin_;
  uint32_t main_mft_ = 0;

  std::unordered_map<uint64_t, uint32_t> by_mft_;  // (mft << 32 | number) → info index
  std::map<std::pair<uint64_t, uint32_t>, uint32_t> by_start_;  // (volume start, number)
  std::unordered_map<uint32_t, uint32_t> folder_id_;            // info index → folder id
  std::unordered_map<uint32_t, uint32_t> folder_info_;          // folder id → info index
  std::map<std::pair<uint64_t, uint32_t>, uint32_t> lost_id_;   // (volume start, number) → id
  std::unordered_map<uint32_t, std::pair<uint32_t, uint32_t>> lost_of_;  // id → (mft, number)
  uint32_t next_id_ = kFirstFreshId;
  std::vector<uint32_t> folders_;
  std::unordered_set<uint32_t> folder_set_;
  // Folder levels: a folder's files are filed under RelationKey(its level, its id).
  core::FolderLevels levels_{kMftRecordRoot, kMaxFolderDepth,
                             [this](uint32_t id) { return ParentOf(id); },
                             [this](uint32_t id) { AddFolder(id); }};
  std::vector<uint8_t> record_;
};

void Rebuild::Run(std::vector<core::MetSector> met) {
  met = core::SortedBySector(std::move(met));
  ReadMet(met);
  FindMfts();
  for (uint32_t i = 0; i < infos_.size(); ++i) {
    Info& info = infos_[i];
    if (info.number <= kLastSystemRecord) continue;
    info.mft = AssignMft(info);
    Mft& m = mfts_[info.mft];
    ++m.records;
    if (int c = ClusterIndex(info.own_cluster); c >= 0) ++m.votes[c];
  }
  DecideClusters();
  for (uint32_t i = 0; i < mfts_.size(); ++i) {
    if (mfts_[i].records > mfts_[main_mft_].records) main_mft_ = i;
  }
  for (uint32_t i = 0; i < infos_.size(); ++i) {
    const Info& info = infos_[i];
    if (!info.named || info.number <= kLastSystemRecord) continue;
    by_mft_.emplace((uint64_t{info.mft} << 32) | info.number, i);
    by_start_.emplace(std::make_pair(mfts_[info.mft].start, info.number), i);
  }

  // Files first, with the folders of their chains; then every folder met, empty ones too.
  for (const Info& info : infos_) {
    if (!info.named || info.folder() || info.number <= kLastSystemRecord) continue;
    try {
      EmitFile(info);
    } catch (const std::exception&) {
      // One record that cannot be handled is skipped; the others go on.
    }
  }
  for (uint32_t i = 0; i < infos_.size(); ++i) {
    const Info& info = infos_[i];
    if (info.named && info.folder() && info.number > kLastSystemRecord) AddFolder(FolderIdOf(i));
  }
  for (size_t i = 0; i < folders_.size(); ++i) {
    try {
      EmitFolder(folders_[i]);
    } catch (const std::exception&) {
    }
  }
}

void Rebuild::ReadMet(const std::vector<core::MetSector>& met) {
  std::vector<uint8_t> sector(std::max<uint32_t>(512, ss_));
  for (const core::MetSector& m : met) {
    if (m.kind != kMetRecord || ReadRecordAt(device_, m.lba, &record_) != kOk) continue;
    const RecordHeader h = ReadRecordHeader(record_.data());
    if (h.number >= kMaxDeepRecordNumber || h.base_reference != 0) continue;
    Info info;
    info.lba = m.lba;
    info.number = h.number;
    info.flags = h.flags;
    info.sequence = h.sequence;
    info.record_size = static_cast<uint32_t>(record_.size());
    info.own_cluster = ProvenClusterSize(record_.data(), record_.size());
    FileName fn;
    // Names kept in extension records are found next to the base record; a non-resident
    // attribute list is read with the clusters the record proves or the usual 4 KiB.
    NtfsVolume* volume = volume_(range_start_, info.own_cluster != 0 ? info.own_cluster : 4096,
                                 info.record_size, m.lba, h.number);
    if (volume != nullptr ? ReportedFileName(*volume, record_.data(), &fn)
                          : PreferredFileName(record_.data(), record_.size(), &fn)) {
      info.named = true;
      info.parent = fn.parent;
      info.parent_sequence = fn.parent_sequence;
      if (h.number == kMftRecordMft && core::AsciiLower(fn.name) == "$mft") {
        AttributeView a;
        std::vector<DataRun> runs;
        if (FirstDataAttribute(record_.data(), record_.size(), &a) && a.non_resident) {
          DecodeRunList(a, &runs);
        }
        if (!runs.empty() && !runs.front().sparse && info.own_cluster != 0) {
          mft_records_.emplace_back(m.lba, std::move(runs));
          mft_record_clusters_.push_back(info.own_cluster);
        }
      }
    }
    info_at_.emplace(m.lba, static_cast<uint32_t>(infos_.size()));
    infos_.push_back(info);
  }
  // Boot sectors once the records are known: a backup counts only when the MFT it names is
  // among them.
  for (const core::MetSector& m : met) {
    if (m.kind != kMetBootSector) continue;
    uint32_t got = 0;
    if (disk::ReadSectors(1, device_, sector.data(), m.lba, ss_, &got) == kOk && got == 1) {
      AddBootHint(sector.data(), m.lba, false);
    }
  }
  // The partition's own boot sector, which the scan may not have met (free-space mode).
  uint32_t got = 0;
  if (disk::ReadSectors(1, device_, sector.data(), range_start_, ss_, &got) == kOk && got == 1) {
    AddBootHint(sector.data(), range_start_, true);
  }
}

void Rebuild::AddBootHint(const uint8_t* sector, uint64_t lba, bool current_place) {
  if (!IsNtfsBootSector(sector)) return;
  const NtfsBootInfo b = ReadNtfsBootInfo(sector);
  if (b.bytes_per_sector % ss_ != 0 && ss_ % b.bytes_per_sector != 0) return;
  const uint64_t cluster = uint64_t{b.bytes_per_sector} * b.sectors_per_cluster;
  if (ClusterIndex(cluster) < 0 || cluster < ss_) return;
  const uint64_t per_cluster = cluster / ss_;
  const uint64_t volume_sectors = b.total_sectors * b.bytes_per_sector / ss_;
  // A boot sector is the first sector of its volume, or the backup in its last one.
  for (uint64_t start : {lba, lba >= volume_sectors ? lba - volume_sectors : UINT64_MAX}) {
    if (start == UINT64_MAX || b.mft_cluster > (UINT64_MAX - start) / per_cluster) continue;
    const uint64_t origin = start + b.mft_cluster * per_cluster;
    const bool primary = start == lba;
    auto it = info_at_.find(origin);
    const bool mft_there = it != info_at_.end() && infos_[it->second].number == 0;
    // A backup counts only when its MFT is there to confirm the reading.
    if (!primary && !mft_there) continue;
    hints_.push_back({start, origin, static_cast<uint32_t>(cluster), current_place && primary});
  }
}

void Rebuild::FindMfts() {
  // Exact MFTs from the $MFT records met; a copy in the mirror (followed by no record 4) is
  // not one.
  for (size_t i = 0; i < mft_records_.size() && mfts_.size() < kMaxExactMfts; ++i) {
    const auto& [lba, runs] = mft_records_[i];
    const uint32_t cluster = mft_record_clusters_[i];
    const uint64_t per_cluster = cluster / ss_;
    if (per_cluster == 0 || runs.front().lcn > lba / per_cluster) continue;
    const uint32_t record_sectors = std::max<uint32_t>(1, infos_[info_at_[lba]].record_size / ss_);
    if (ReadRecordAt(device_, lba + 4 * uint64_t{record_sectors}, &record_) != kOk ||
        ReadRecordHeader(record_.data()).number != 4) {
      continue;
    }
    if (mft_by_origin_.count(lba) != 0) continue;
    Mft m;
    m.origin = lba;
    m.start = lba - runs.front().lcn * per_cluster;
    m.cluster = m.hint_cluster = cluster;
    m.runs = runs;
    mft_by_origin_.emplace(lba, static_cast<uint32_t>(mfts_.size()));
    mfts_.push_back(std::move(m));
  }
  // The partition's current MFT, when its record 0 was not met (a free-space scan skips it).
  for (const BootHint& h : hints_) {
    if (!h.current || mft_by_origin_.count(h.origin) != 0) continue;
    if (ReadRecordAt(device_, h.origin, &record_) != kOk) continue;
    AttributeView a;
    std::vector<DataRun> runs;
    if (ReadRecordHeader(record_.data()).number != 0 ||
        !FirstDataAttribute(record_.data(), record_.size(), &a) || !a.non_resident) {
      continue;
    }
    DecodeRunList(a, &runs);
    if (runs.empty() || runs.front().sparse) continue;
    Mft m;
    m.origin = h.origin;
    m.start = h.start;
    m.cluster = m.hint_cluster = h.cluster;
    m.runs = std::move(runs);
    mft_by_origin_.emplace(h.origin, static_cast<uint32_t>(mfts_.size()));
    mfts_.push_back(std::move(m));
  }
  for (const BootHint& h : hints_) {
    auto it = mft_by_origin_.find(h.origin);
    if (it == mft_by_origin_.end()) continue;
    Mft& m = mfts_[it->second];
    if (h.current && m.start == h.start && m.cluster == h.cluster && !m.current) {
      m.current = true;
      LoadCurrentBitmap(&m);
    }
  }
}

// The current MFT's $BITMAP tells which of its records are in use now: a record left from an
// older format in a slot the new MFT has not used yet keeps its own in-use flag, but is not a
// file of the current file system.
void Rebuild::LoadCurrentBitmap(Mft* m) {
  if (ReadRecordAt(device_, m->origin, &record_) != kOk) return;
  AttributeWalker walker(record_.data(), record_.size());
  AttributeView a;
  while (walker.Next(&a)) {
    if (a.type != 0xB0 || a.name_length != 0) continue;
    const uint8_t* value;
    uint32_t length;
    if (a.ResidentValue(&value, &length)) {
      m->in_use.assign(value, value + length);
      return;
    }
    uint64_t size = 0, initialized = 0;
    if (!a.NonResidentSizes(&size, &initialized) || size > kMaxMftBitmap) return;
    std::vector<DataRun> runs;
    DecodeRunList(a, &runs);
    std::vector<uint8_t> bits(static_cast<size_t>(size));
    size_t filled = 0;
    const uint64_t per_cluster = m->cluster / ss_;
    for (const DataRun& r : runs) {
      if (filled == bits.size()) break;
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(Bytes(r.length, m->cluster), bits.size() - filled));
      if (!r.sparse) {
        std::vector<uint8_t> buf((n + ss_ - 1) / ss_ * ss_);
        uint32_t got = 0;
        if (disk::ReadSectors(static_cast<uint32_t>(buf.size() / ss_), device_, buf.data(),
                              m->start + r.lcn * per_cluster, ss_, &got) != kOk) {
          return;
        }
        std::memcpy(bits.data() + filled, buf.data(), n);
      }
      filled += n;
    }
    bits.resize(filled);
    m->in_use = std::move(bits);
    return;
  }
}

uint64_t Rebuild::MappedSector(const Mft& m, uint32_t number, uint32_t record_size) const {
  const uint64_t offset = uint64_t{number} * record_size;
  uint64_t run_start = 0;
  for (const DataRun& r : m.runs) {
    const uint64_t bytes = Bytes(r.length, m.cluster);
    if (offset - run_start < bytes) {
      if (r.sparse) return 0;
      const uint64_t at = Bytes(r.lcn, m.cluster);
      if (at == UINT64_MAX || at + (offset - run_start) < at) return 0;
      return m.start + (at + (offset - run_start)) / ss_;
    }
    if (bytes == UINT64_MAX || run_start + bytes < run_start) return 0;
    run_start += bytes;
  }
  return 0;
}

uint32_t Rebuild::AssignMft(const Info& info) {
  // The exact MFTs come first in the list, before any assumed one.
  for (uint32_t i = 0; i < mfts_.size() && !mfts_[i].runs.empty(); ++i) {
    if (MappedSector(mfts_[i], info.number, info.record_size) == info.lba) return i;
  }
  // No MFT known to map it: it lies in a contiguous MFT that begins where record 0 would be.
  const uint64_t record_sectors = std::max<uint32_t>(1, info.record_size / ss_);
  const uint64_t back = uint64_t{info.number} * record_sectors;
  const uint64_t origin = info.lba >= back ? info.lba - back : 0;
  // Records that an exact MFT does not map but that share its origin lie in a stretch of it
  // its runs no longer describe (an older, larger MFT at the same place): they get an MFT of
  // their own, with the same volume start.
  const uint64_t key = origin | (uint64_t{1} << 63);
  auto it = mft_by_origin_.find(key);
  if (it != mft_by_origin_.end()) return it->second;
  Mft m;
  m.origin = origin;
  m.start = range_start_;
  for (const BootHint& h : hints_) {
    if (h.origin == origin) {
      m.start = h.start;
      m.hint_cluster = h.cluster;
    }
  }
  if (auto exact = mft_by_origin_.find(origin); exact != mft_by_origin_.end()) {
    m.start = mfts_[exact->second].start;
    m.hint_cluster = mfts_[exact->second].hint_cluster;
  }
  const uint32_t index = static_cast<uint32_t>(mfts_.size());
  mft_by_origin_.emplace(key, index);
  mfts_.push_back(std::move(m));
  return index;
}

uint32_t Rebuild::InitialCluster() const {
  // From the size of the range, as a formatter would choose.
  const double megabytes = static_cast<double>(range_count_) * ss_ / 1048576.0;
  const double k = ss_ / 512.0;
  uint32_t per_cluster = 8;
  if (megabytes > 7 * k && megabytes <= 512 * k) {
    per_cluster = 1;
  } else if (megabytes > 512 * k && megabytes <= 1024 * k) {
    per_cluster = 2;
  } else if (megabytes > 1024 * k && megabytes <= 2048 * k) {
    per_cluster = 4;
  }
  return per_cluster * ss_;
}

void Rebuild::DecideClusters() {
  std::array<uint64_t, kClusterSizes> all{};
  for (const Mft& m : mfts_) {
    for (int i = 0; i < kClusterSizes; ++i) all[i] += m.votes[i];
  }
  auto majority = [](const auto& votes) -> uint32_t {
    int best = -1;
    for (int i = 0; i < kClusterSizes; ++i) {
      if (votes[i] != 0 && (best < 0 || votes[i] > votes[best])) best = i;
    }
    return best < 0 ? 0 : 512u << best;
  };
  const uint32_t overall = majority(all);
  for (Mft& m : mfts_) {
    if (m.cluster != 0) continue;  // an exact MFT: its record 0 says
    m.cluster = majority(m.votes);
    if (m.cluster == 0) m.cluster = m.hint_cluster;
    if (m.cluster == 0) m.cluster = overall;
    if (m.cluster == 0) m.cluster = InitialCluster();
  }
}

uint32_t Rebuild::ClusterOf(const Info& info) const {
  return info.own_cluster != 0 ? info.own_cluster : mfts_[info.mft].cluster;
}

bool Rebuild::Current(const Info& info) const {
  const Mft& m = mfts_[info.mft];
  if (!m.current || !info.in_use()) return false;
  if (m.in_use.empty()) return true;
  const uint64_t byte = info.number / 8;
  return byte < m.in_use.size() && ((m.in_use[byte] >> (info.number % 8)) & 1) != 0;
}

int64_t Rebuild::Lookup(uint32_t mft, uint32_t number) const {
  auto it = by_mft_.find((uint64_t{mft} << 32) | number);
  if (it != by_mft_.end()) return it->second;
  // Another stretch of the same volume's MFT (a fragmented MFT whose layout is not known).
  auto other = by_start_.find({mfts_[mft].start, number});
  if (other != by_start_.end()) return other->second;
  return -1;
}

uint32_t Rebuild::FolderIdOf(uint32_t index) {
  auto it = folder_id_.find(index);
  if (it != folder_id_.end()) return it->second;
  const Info& info = infos_[index];
  uint32_t id = info.mft == main_mft_ ? info.number : next_id_++;
  // Two records of the main MFT with one number (found in two places): the second is another
  // folder.
  if (folder_info_.count(id) != 0) id = next_id_++;
  folder_id_.emplace(index, id);
  folder_info_.emplace(id, index);
  return id;
}

uint32_t Rebuild::LostIdOf(uint32_t mft, uint32_t number) {
  // One lost folder per slot of a volume's MFT, whichever stretch of the MFT its files lie in.
  const auto key = std::make_pair(mfts_[mft].start, number);
  auto it = lost_id_.find(key);
  if (it != lost_id_.end()) return it->second;
  const uint32_t id = next_id_++;
  lost_id_.emplace(key, id);
  lost_of_.emplace(id, std::make_pair(mft, number));
  return id;
}

uint32_t Rebuild::FolderIdFor(uint32_t mft, uint32_t number, uint16_t sequence) {
  if (number == kMftRecordRoot) return kMftRecordRoot;
  const int64_t index = Lookup(mft, number);
  if (index >= 0) {
    const Info& info = infos_[index];
    if (info.folder() && SameFolderReference(info.in_use(), info.sequence, sequence)) {
      return FolderIdOf(static_cast<uint32_t>(index));
    }
  }
  return LostIdOf(mft, number);
}

uint32_t Rebuild::WalkParents(uint32_t mft, uint32_t parent, uint16_t sequence,
                              uint32_t* parent_id) {
  *parent_id = FolderIdFor(mft, parent, sequence);
  return levels_.Level(*parent_id);
}

uint32_t Rebuild::ParentOf(uint32_t id) {
  if (lost_of_.count(id) != 0) return kMftRecordRoot;  // a lost folder hangs at the top
  const Info& info = infos_[folder_info_.at(id)];
  return FolderIdFor(info.mft, info.parent, info.parent_sequence);
}

void Rebuild::AddFolder(uint32_t id) {
  if (folder_set_.insert(id).second) folders_.push_back(id);
}

core::FoundFileRecord* Rebuild::NewRecord(const Info* info) {
  core::FoundFileRecord* r = catalog_.NewRecord();
  if (r == nullptr) return nullptr;
  r->Drive = drive_;
  r->Engine = core::kEngineDeepNtfs;
  r->ContentOk = 1;
  r->Aux = 0;
  if (info != nullptr) {
    r->ClusterSize = ClusterOf(*info);
    r->MetaLba = info->lba;
    r->PartitionLba = mfts_[info->mft].start;
    r->Reserved10 = Current(*info) ? kInCurrentFileSystem : 0;
  }
  return r;
}

void Rebuild::EmitFile(const Info& info) {
  if (ReadRecordAt(device_, info.lba, &record_) != kOk) return;
  const Mft& m = mfts_[info.mft];
  const uint32_t cluster = ClusterOf(info);
  NtfsVolume* volume = volume_(m.start, cluster, info.record_size, info.lba, info.number);
  FileName fn;
  if (volume == nullptr || !ReportedFileName(*volume, record_.data(), &fn)) return;
  // The file system's own files in $Extend are not the user's.
  if (fn.parent == kMftRecordExtend) return;
  FileData data;
  bool have_data = false;
  bool content_ok = true;
  {
    have_data = volume->LocateData(record_.data(), &data) == kOk;
    try {
      content_ok = CheckFoundFileContent(*volume, fn.name, data);
    } catch (const std::exception&) {
    }
  }
  uint32_t parent_id = kMftRecordRoot;
  const uint32_t depth = WalkParents(info.mft, fn.parent, fn.parent_sequence, &parent_id);
  core::FoundFileRecord* r = NewRecord(&info);
  if (r == nullptr) return;
  r->IsDirectory = 0;
  r->ContentOk = content_ok ? 1 : 0;
  r->OwnId = info.number;
  r->Created = fn.created;
  r->Accessed = fn.accessed;
  r->Modified = fn.modified;
  r->Size = have_data ? data.size : fn.real_size;
  core::SetRecordName(r, fn.name);
  catalog_.AddChild(core::RelationKey(depth, parent_id), r->RecordNo, r->OwnId, nullptr);
}

void Rebuild::EmitFolder(uint32_t id) {
  auto lost = lost_of_.find(id);
  if (lost != lost_of_.end()) {
    core::FoundFileRecord* r = NewRecord(nullptr);
    if (r == nullptr) return;
    r->IsDirectory = 1;
    r->OwnId = id;
    r->ClusterSize = mfts_[lost->second.first].cluster;
    r->PartitionLba = mfts_[lost->second.first].start;
    core::SetRecordName(r, core::LostFolderName(lost->second.second));
    catalog_.AddChild(core::RelationKey(0, kMftRecordRoot), r->RecordNo, id, r->Name);
    return;
  }
  const Info& info = infos_[folder_info_.at(id)];
  FileName fn;
  NtfsVolume* volume =
      volume_(mfts_[info.mft].start, ClusterOf(info), info.record_size, info.lba, info.number);
  if (ReadRecordAt(device_, info.lba, &record_) != kOk || volume == nullptr ||
      !ReportedFileName(*volume, record_.data(), &fn)) {
    return;
  }
  // The folder's own level first: that settles where a loop through it is cut.
  levels_.Level(id);
  const uint32_t parent_id = levels_.Parent(id);
  const uint32_t depth = levels_.Level(parent_id);
  core::FoundFileRecord* r = NewRecord(&info);
  if (r == nullptr) return;
  r->IsDirectory = 1;
  r->OwnId = id;
  r->ClusterSize = mfts_[info.mft].cluster;
  r->Created = fn.created;
  r->Accessed = fn.accessed;
  r->Modified = fn.modified;
  r->Size = fn.real_size;
  core::SetRecordName(r, fn.name);
  catalog_.AddChild(core::RelationKey(depth, parent_id), r->RecordNo, id, r->Name);
}

}  // namespace

uint32_t ProvenClusterSize(const uint8_t* record, size_t size) {
  AttributeView a;
  if (!FirstDataAttribute(record, size, &a) || !a.non_resident ||
      a.length < kAttrNonResidentHeader) {
    return 0;
  }
  std::vector<DataRun> runs;
  DecodeRunList(a, &runs);
  const uint64_t clusters = TotalClusters(runs);
  const uint64_t highest = le64(a.data, 0x18);
  const uint64_t allocated = le64(a.data, kAttrAllocatedSize);
  if (clusters == 0 || clusters == UINT64_MAX || highest + 1 != clusters ||
      allocated % clusters != 0) {
    return 0;
  }
  const uint64_t cluster = allocated / clusters;
  return ClusterIndex(cluster) >= 0 ? static_cast<uint32_t>(cluster) : 0;
}

int ReadRecordAt(disk::SectorDevice& device, uint64_t lba, std::vector<uint8_t>* out) {
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  out->resize(std::max<uint32_t>(ss, kMinRecord));
  uint32_t got = 0;
  const uint32_t head = static_cast<uint32_t>(out->size() / ss);
  int rc = disk::ReadSectors(head, device, out->data(), lba, ss, &got);
  if (rc != kOk) return rc;
  if (got != head || !HasFileSignature(out->data(), out->size())) return kNoFileRecord;
  const uint32_t size = le32(out->data(), kRecBytesAllocated);
  if (!std::has_single_bit(uint64_t{size}) || size < kMinRecord || size > kMaxRecord ||
      size % ss != 0) {
    return kNoFileRecord;
  }
  if (size > out->size()) {
    out->resize(size);
    rc = disk::ReadSectors(size / ss, device, out->data(), lba, ss, &got);
    if (rc != kOk) return rc;
    if (got != size / ss) return kNoFileRecord;
  }
  out->resize(size);
  if (!ApplyFixups(out->data(), out->size())) return kNoFileRecord;
  const uint32_t first = le16(out->data(), kRecFirstAttribute);
  const uint32_t used = le32(out->data(), kRecBytesInUse);
  // Inconsistent headers are not records to report.
  if (used > size || first >= size || used < first) return kNoFileRecord;
  return kOk;
}

void RebuildFromRecords(disk::SectorDevice& device, uint64_t range_start, uint64_t range_count,
                        uint16_t drive, core::CFoundFileCatalog& catalog,
                        const VolumeFinder& volume, std::vector<core::MetSector> met) {
  Rebuild rebuild(device, range_start, range_count, drive, catalog, volume);
  rebuild.Run(std::move(met));
}

}  // namespace korvalin::ntfs

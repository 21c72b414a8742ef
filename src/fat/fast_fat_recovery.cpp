#include "fat/fast_fat_recovery.h"

#include <algorithm>
#include <cstring>

#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "fat/boot_check.h"
#include "fat/boot_sector.h"
#include "fat/cluster_chain_source.h"
#include "fat/content_check.h"
#include "fat/directory_entry.h"

namespace korvalin::fat {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(5000);
// Share given by the combined deep engine to its quick phase.
constexpr int kDeepPhaseShare = 9;
// Highest high word tried when a deleted FAT32 entry lost its cluster's high word.
constexpr uint32_t kMaxGuessedHighWord = 256;

}  // namespace

CFastFatRecovery::CFastFatRecovery() : CCatalogueEngine(core::kEngineQuickFat) {}

int CFastFatRecovery::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  uint64_t size = 0;
  int rc = disk::GetImageFileSize(image, &size);
  if (rc != kOk) return rc;
  return OpenRange(image, 0, size / disk::kImageSectorSize, drive);
}

int CFastFatRecovery::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  std::filesystem::path path = platform::DiskDevicePath(disk);
  if (path.empty()) return kErrFileNotFound;
  return OpenRange(path, start, count, drive);
}

int CFastFatRecovery::OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                                uint16_t drive) {
  if (open_) return kOk;
  int rc = disk::OpenDevicePath(device, &device_);
  if (rc != kOk) return open_result_ = rc;
  if (start >= device_.sector_count) return open_result_ = kErrInvalidParameter;
  if (count == 0 || count > device_.sector_count - start) count = device_.sector_count - start;
  start_ = start;
  count_ = count;
  drive_ = drive;
  uint32_t dev_ss = device_.sector_size;
  uint32_t boot_sectors = std::max<uint32_t>(1, kBootReadBytes / dev_ss);
  std::vector<uint8_t> boot(size_t{boot_sectors} * dev_ss);
  uint32_t got = 0;
  rc = disk::ReadSectors(boot_sectors, device_, boot.data(), start_, dev_ss, &got);
  if (rc != kOk || got != boot_sectors) return open_result_ = rc != kOk ? rc : kErrReadFault;
  if (IsFatBootSector(boot.data())) {
    FatBootChoice choice = ChooseFatBootSector(device_, start_, boot);
    boot = std::move(choice.area);
    boot_note_ = choice.note;
    if (!choice.trusted) {
      boot_note_ += " A deep scan (--mode deep) places the folders by what they show.";
    }
  }
  // The volume's sectors must be whole device sectors, or no sector of it can be addressed.
  if (!DeriveFatLayout(boot.data(), &layout_) || layout_.bytes_per_sector % dev_ss != 0) {
    return open_result_ = kErrInvalidParameter;
  }
  ratio_ = layout_.bytes_per_sector / dev_ss;
  fat_ = std::make_unique<FatTable>(device_, layout_, AbsoluteLba(layout_.reserved_sectors));
  open_ = true;
  return open_result_ = kOk;
}

uint64_t CFastFatRecovery::AbsoluteLba(uint64_t volume_sector) const {
  return start_ + volume_sector * ratio_;
}

int CFastFatRecovery::ReadVolume(uint64_t sector, uint32_t count, uint8_t* buffer) {
  uint64_t device_count = uint64_t{count} * ratio_;
  if (sector * ratio_ >= count_ || device_count > count_ - sector * ratio_ ||
      device_count > UINT32_MAX) {
    return kErrInvalidParameter;
  }
  uint32_t got = 0;
  int rc = disk::ReadSectors(static_cast<uint32_t>(device_count), device_, buffer,
                             AbsoluteLba(sector), device_.sector_size, &got);
  if (rc == kOk && got != device_count) rc = kErrReadFault;
  return rc;
}

int CFastFatRecovery::MaybeReportProgress() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_report_ < kReportInterval) return 0;
  last_report_ = now;
  // The walk's length is not known beforehand: the bar creeps on, short of the last phase.
  periodic_step_ = std::min(periodic_step_ + 1, 78);
  if (share() == 100) return ReportScan(1 + periodic_step_, std::max(100 - periodic_step_, 1));
  if (share() == kDeepPhaseShare) return ReportScan(20 + periodic_step_, -1);
  return 0;
}

int CFastFatRecovery::Scan(const std::string* saved_name) {
  if (saved_name != nullptr && !saved_name->empty()) return OpenCatalogue(*saved_name);
  if (!open_) return open_result_;
  int rc = OpenCatalogue(core::CatalogueName("Fast_", static_cast<int64_t>(start_)));
  if (rc != kOk) return rc;
  core::CFoundFileCatalog& catalog = *this->catalog();

  folders_.clear();
  queue_.clear();
  visited_.clear();
  hits_.clear();
  hit_set_.clear();
  long_name_.Reset();
  clusters_read_ = 0;
  lost_folders_ = 0;
  // Every directory cluster is read about once; a damaged FAT that makes chains share or loop
  // through clusters cannot make the walk read more than twice the volume.
  cluster_budget_ = 2 * uint64_t{layout_.cluster_count} + 16;
  scan_result_ = 0;
  periodic_step_ = 0;
  last_report_ = std::chrono::steady_clock::now();

  queue_.push_back(layout_.root_cluster);
  rc = ReportScan(1, -1);
  while (rc == 0 && !queue_.empty()) {
    uint32_t cluster = queue_.front();
    queue_.pop_front();
    if (!visited_.insert(cluster).second) continue;
    WalkDirectory(cluster);
    rc = scan_result_;
    if (rc == 0) rc = MaybeReportProgress();
  }
  if (rc == 0) rc = ReportScan(80, 10);

  // Every deleted folder is listed, also one that holds nothing found (emptied before it was
  // deleted, or whose clusters now hold other data), with the folders on its path.
  for (const auto& [cluster, folder] : folders_) {
    if (folder.record.Reserved10 != 0) MarkHits(cluster);
  }
  // Folders on the path to a reported file or folder, in the order they were first needed.
  for (uint32_t cluster : hits_) {
    auto it = folders_.find(cluster);
    if (it == folders_.end()) continue;
    core::FoundFileRecord* r = catalog.NewRecord();
    if (r == nullptr) break;
    // The slot's own number is kept: the pending record carries the parent's cluster there.
    const uint32_t record_no = r->RecordNo;
    *r = it->second.record;
    r->ContentOk = 1;
    r->RecordNo = record_no;
    uint32_t parent_depth = it->second.depth - 1;
    catalog.AddChild(core::RelationKey(parent_depth, it->second.parent), r->RecordNo, r->OwnId,
                     r->Name);
  }
  int flush = catalog.Flush();
  if (rc == 0) rc = flush;
  if (rc == 0) rc = ReportScan(100, 0);
  folders_.clear();
  visited_.clear();
  return rc;
}

int CFastFatRecovery::WalkDirectory(uint32_t dir) {
  bool is_root = dir == layout_.root_cluster;
  bool inside_deleted = false;
  uint32_t depth = 0;
  auto it = folders_.find(dir);
  if (!is_root) {
    if (it == folders_.end()) return 0;
    inside_deleted = it->second.record.Reserved10 != 0;
    depth = it->second.depth;
  }
  uint32_t bps = layout_.bytes_per_sector;
  long_name_.Reset();

  if (dir == 0 && layout_.type != FatType::kFat32) {
    // The fixed root directory of FAT12/16, read whole.
    size_t bytes = size_t{layout_.root_sectors} * bps;
    block_.resize(bytes);
    if (ReadVolume(layout_.root_start, layout_.root_sectors, block_.data()) != kOk) return 0;
    WalkEntries(block_.data(), bytes, layout_.root_start, dir, 0, false);
    return 0;
  }

  size_t bytes = layout_.ClusterBytes();
  block_.resize(bytes);
  uint32_t cluster = dir;
  // Loop detection on the chain (Brent): `saved` is compared with every next cluster and moves
  // on at powers of two, so a chain that returns to an earlier cluster is noticed within
  // twice its length.
  uint32_t saved = dir;
  uint64_t power = 1, since_saved = 0;
  for (uint64_t steps = 0; steps <= layout_.cluster_count; ++steps) {
    if (!layout_.IsValidCluster(cluster)) break;
    if (++clusters_read_ > cluster_budget_) break;
    uint64_t sector = layout_.ClusterSector(cluster);
    if (ReadVolume(sector, layout_.sectors_per_cluster, block_.data()) != kOk) break;
    const uint8_t* e = block_.data();
    const bool starts_folder = e[0] == '.' && e[1] == ' ' && (e[11] & kAttrDirectory) &&
                               e[32] == '.' && e[33] == '.';
    if (cluster == dir && !is_root && !starts_folder) {
      // A folder must still start with its "." and ".." entries, or its clusters now hold
      // something else: a deleted folder that can no longer be followed.
      if (inside_deleted) ++lost_folders_;
      break;
    }
    // A deleted folder's clusters are free, and the walk runs on into the free clusters that
    // follow; one that starts another folder belongs to that folder, not to this one.
    if (cluster != dir && starts_folder) break;
    if (WalkEntries(block_.data(), bytes, sector, dir, depth, inside_deleted)) break;
    if (scan_result_ != 0) break;
    int answer = MaybeReportProgress();
    if (answer != 0) {
      scan_result_ = answer;
      break;
    }
    uint32_t next = fat_->NextCluster(cluster);
    if (next == kEndOfChain || next == cluster || next == saved) break;
    if (++since_saved == power) {
      saved = next;
      power *= 2;
      since_saved = 0;
    }
    cluster = next;
  }
  return 0;
}

bool CFastFatRecovery::WalkEntries(const uint8_t* block, size_t bytes, uint64_t first_sector,
                                   uint32_t dir, uint32_t depth, bool inside_deleted) {
  uint32_t bps = layout_.bytes_per_sector;
  for (size_t off = 0; off + kEntrySize <= bytes; off += kEntrySize) {
    const uint8_t* e = block + off;
    const uint8_t* next = off + 2 * kEntrySize <= bytes ? e + kEntrySize : nullptr;
    if (e[0] == 0x00) return true;
    if (!IsPlausibleEntry(e, next, EntrySource::kDirectory)) {
      long_name_.Reset();
      continue;
    }
    if (IsLongNameEntry(e)) {
      long_name_.Add(e);
      continue;
    }
    uint8_t attr = EntryAttributes(e);
    if (attr & kAttrDirectory) {
      std::string name = long_name_.TakeFor(e);
      // "." and ".." name this folder and its parent, not a child.
      if (e[0] == '.') continue;
      if (name.empty()) name = BuildShortName(e, true);
      AddFolder(e, std::move(name), dir, depth, inside_deleted);
    } else if (attr == kAttrVolumeLabel) {
      long_name_.Reset();
    } else {
      // Any other entry is a file, whatever its archive, hidden, system or read-only bits.
      std::string name = long_name_.TakeFor(e);
      if (!IsDeletedEntry(e) && !inside_deleted) continue;
      if (!FileFitsVolume(e)) continue;
      if (name.empty()) name = BuildShortName(e, false);
      AddFile(e, std::move(name), first_sector + off / bps, dir, depth);
      if (scan_result_ != 0) return true;
    }
  }
  return false;
}

bool CFastFatRecovery::FileFitsVolume(const uint8_t* e) const {
  uint64_t size = EntrySize(e);
  if (size == 0) return true;
  if (size > uint64_t{layout_.cluster_count} * layout_.ClusterBytes()) return false;
  uint32_t cluster = layout_.type == FatType::kFat32 ? EntryCluster32(e) : EntryClusterLow(e);
  return layout_.IsValidCluster(cluster);
}

void CFastFatRecovery::FillTimes(const uint8_t* e, core::FoundFileRecord* r) const {
  uint64_t t = 0;
  DecodeCreationTime(e, &t);
  r->Created = t;
  DecodeAccessDate(e, &t);
  r->Accessed = t;
  DecodeWriteTime(e, &t);
  r->Modified = t;
}

void CFastFatRecovery::AddFolder(const uint8_t* e, std::string name, uint32_t dir, uint32_t depth,
                                 bool inside_deleted) {
  bool deleted = IsDeletedEntry(e);
  uint32_t cluster = EntryClusterLow(e);
  if (layout_.type == FatType::kFat32) {
    cluster = EntryCluster32(e);
    if (deleted && EntryClusterHigh(e) == 0 && cluster != 0) {
      cluster = GuessFolderHighWord(EntryClusterLow(e));
    }
  }
  if (cluster == 0 || cluster == dir || !layout_.IsValidCluster(cluster)) return;
  // A folder already walked keeps the record it was walked under, so that its files and its
  // own record agree on its place in the tree.
  if (visited_.count(cluster) != 0) return;
  PendingFolder f{};
  core::FoundFileRecord& r = f.record;
  r.Drive = drive_;
  r.Engine = core::kEngineQuickFat;
  r.IsDirectory = 1;
  r.Reserved10 = (deleted || inside_deleted) ? 1 : 0;
  r.RecordNo = dir;
  r.OwnId = cluster;
  r.ClusterSize = layout_.ClusterBytes();
  FillTimes(e, &r);
  r.Aux = layout_.data_start;
  core::SetRecordName(&r, name);
  f.parent = dir;
  f.depth = depth + 1;
  folders_[cluster] = f;
  queue_.push_back(cluster);
}

void CFastFatRecovery::AddFile(const uint8_t* e, std::string name, uint64_t meta_sector,
                               uint32_t dir, uint32_t depth) {
  bool deleted = IsDeletedEntry(e);
  uint32_t cluster = EntryClusterLow(e);
  if (layout_.type == FatType::kFat32) {
    cluster = EntryCluster32(e);
    if (deleted && EntryClusterHigh(e) == 0 && cluster != 0) {
      cluster = GuessFileHighWord(EntryClusterLow(e), core::NameExtension(name));
    }
  }
  core::FoundFileRecord* r = catalog()->NewRecord();
  if (r == nullptr) {
    scan_result_ = kErrNotEnoughMemory;
    return;
  }
  r->Drive = drive_;
  r->Engine = core::kEngineQuickFat;
  r->IsDirectory = 0;
  r->OwnId = cluster;
  r->ClusterSize = layout_.ClusterBytes();
  FillTimes(e, r);
  r->Size = EntrySize(e);
  r->Aux = layout_.data_start;
  r->MetaLba = AbsoluteLba(meta_sector);
  r->PartitionLba = start_;
  core::SetRecordName(r, name);
  uint32_t record_no = r->RecordNo;
  r->ContentOk = CheckContent(name, cluster) ? 1 : 0;  // may read; r stays valid (no NewRecord)
  catalog()->AddChild(core::RelationKey(depth, dir), record_no, cluster, nullptr);
  MarkHits(dir);
}

void CFastFatRecovery::MarkHits(uint32_t dir) {
  uint32_t c = dir;
  // Every folder on the climb has been walked, so its record (and its parent) no longer
  // changes: a folder already marked has its ancestors marked too.
  for (size_t steps = 0; steps <= folders_.size(); ++steps) {
    if (!hit_set_.insert(c).second) return;
    hits_.push_back(c);
    auto it = folders_.find(c);
    if (it == folders_.end() || it->second.parent == c) return;
    c = it->second.parent;
  }
}

uint32_t CFastFatRecovery::GuessFolderHighWord(uint16_t low) {
  std::vector<uint8_t> sector(layout_.bytes_per_sector);
  for (uint32_t h = 0; h <= kMaxGuessedHighWord; ++h) {
    uint32_t k = (h << 16) | low;
    if (!layout_.IsValidCluster(k)) break;
    if (ReadVolume(layout_.ClusterSector(k), 1, sector.data()) != kOk) break;
    const uint8_t* e = sector.data();
    // The "." entry of a folder names the folder's own first cluster.
    if (e[0] == '.' && e[1] == ' ' && e[32] == '.' && e[33] == '.' && EntryCluster32(e) == k) {
      return k;
    }
  }
  return low;
}

uint32_t CFastFatRecovery::GuessFileHighWord(uint16_t low, std::string_view extension) {
  if (extension.empty()) return low;
  std::vector<uint8_t> sector(layout_.bytes_per_sector);
  for (uint32_t h = 0; h <= kMaxGuessedHighWord; ++h) {
    uint32_t k = (h << 16) | low;
    if (!layout_.IsValidCluster(k)) break;
    if (ReadVolume(layout_.ClusterSector(k), 1, sector.data()) != kOk) break;
    if (ContentFitsExtension(extension, sector.data(), sector.size(), device_,
                             AbsoluteLba(layout_.ClusterSector(k)))) {
      return k;
    }
  }
  return low;
}

bool CFastFatRecovery::CheckContent(std::string_view name, uint32_t cluster) {
  std::string_view ext = core::NameExtension(name);
  if (ext.empty() || !layout_.IsValidCluster(cluster)) return true;
  std::vector<uint8_t> sector(layout_.bytes_per_sector);
  if (ReadVolume(layout_.ClusterSector(cluster), 1, sector.data()) != kOk) return true;
  return ContentFitsExtension(ext, sector.data(), sector.size(), device_,
                              AbsoluteLba(layout_.ClusterSector(cluster)));
}

std::string CFastFatRecovery::ScanNote() {
  if (lost_folders_ == 0) return boot_note_;
  return boot_note_ + (boot_note_.empty() ? "" : " ") + std::to_string(lost_folders_) +
         (lost_folders_ == 1 ? " deleted folder could not be followed: its clusters now hold"
                             : " deleted folders could not be followed: their clusters now hold") +
         " other data. A deep scan (--mode deep) reads every directory sector of the volume and "
         "finds the files of lost folders.";
}

int CFastFatRecovery::OpenData(const core::FoundFileRecord& r,
                               std::unique_ptr<core::FileDataSource>* out) {
  if (r.ClusterSize > kMaxCopyCluster) return kErrClusterTooLarge;
  if (!open_) return open_result_;
  uint32_t bps = layout_.bytes_per_sector;
  if (r.ClusterSize == 0 || r.ClusterSize % bps != 0) return kErrInvalidParameter;
  if (r.Size == 0) return kOk;  // nothing to read
  uint32_t volume_spc = r.ClusterSize / bps;
  // Fields of the packed record are copied before they are passed by reference.
  const uint32_t first_cluster = r.OwnId;
  *out = std::make_unique<ClusterChainSource>(device_, *fat_, first_cluster, AbsoluteLba(r.Aux),
                                              volume_spc * ratio_, start_ + count_);
  return kOk;
}

int CFastFatRecovery::LoadVolumeBitmap() {
  if (!open_) return open_result_;
  bitmap_clusters_ = layout_.cluster_count;
  bitmap_.assign((bitmap_clusters_ + 7) / 8, 0);
  auto mark = [&](uint32_t k) {
    uint64_t bit = uint64_t{k} - 2;
    bitmap_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  };
  for (uint64_t k = 2; k < bitmap_clusters_ + 2; ++k) {
    uint32_t v = 0;
    if (fat_->Entry(static_cast<uint32_t>(k), &v) != kOk) continue;
    if (v == 0) continue;
    mark(static_cast<uint32_t>(k));
    if (layout_.type == FatType::kFat32) v &= 0x0FFFFFFF;
    if (!fat_->IsEndOfChain(v) && layout_.IsValidCluster(v)) mark(v);
  }
  bitmap_loaded_ = true;
  return kOk;
}

int CFastFatRecovery::GetNextFreeRun(uint64_t* position, uint64_t* length) {
  *length = 0;
  if (!open_) return 0;
  // Positions and lengths count volume sectors from the partition start.
  uint64_t total = count_ / ratio_;
  if (*position >= total) {
    *position = total;
    return 1;
  }
  if (!bitmap_loaded_) return 0;
  uint64_t spc = layout_.sectors_per_cluster;
  uint64_t data = layout_.data_start;
  uint64_t p = *position < data ? 0 : *position - data;
  uint64_t k = p / spc;
  auto used = [&](uint64_t bit) { return (bitmap_[bit / 8] >> (bit % 8)) & 1; };
  uint64_t f = k;
  while (f < bitmap_clusters_) {
    if ((f % 8) == 0 && bitmap_[f / 8] == 0xFF) {
      f += 8;
      continue;
    }
    if (!used(f)) break;
    ++f;
  }
  if (f >= bitmap_clusters_) {
    // No free cluster follows: the position stays where it was.
    return 1;
  }
  if (f != k) p = f * spc;
  uint64_t e = f;
  while (e < bitmap_clusters_) {
    if ((e % 8) == 0 && bitmap_[e / 8] == 0x00 && e + 8 <= bitmap_clusters_) {
      e += 8;
      continue;
    }
    if (used(e)) break;
    ++e;
  }
  uint64_t start = data + p;
  uint64_t end = std::min<uint64_t>(data + e * spc, total);
  *position = start;
  *length = end > start ? end - start : 0;
  return 1;
}

}  // namespace korvalin::fat

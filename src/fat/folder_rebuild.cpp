#include "fat/folder_rebuild.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/categories.h"
#include "core/folder_levels.h"
#include "fat/boot_sector.h"
#include "fat/content_check.h"
#include "fat/folder_rebuild_parts.h"
#include "fat/old_fat.h"
#include "filetype/signature_table.h"

namespace korvalin::fat {

namespace rebuild {

void FatRebuild::Run(std::vector<core::MetSector> met) {
  met = core::SortedBySector(std::move(met));
  for (const core::MetSector& m : met) {
    if (m.kind == kMetBoot) {
      boots_.push_back(m.lba);
      continue;
    }
    sectors_.push_back(m.lba);
    if (m.kind == kMetDot) {
      dots_.emplace(m.lba, m.number);
      dot_list_.emplace_back(m.lba, m.number);
    }
  }
  claimed_.assign(sectors_.size(), false);
  CacheDirectorySectors();
  FindLayouts();
  if (layouts_.empty()) return;

  FindOldFats();
  // Folders that open with their "." sector. Where the volume's FAT survived and holds the
  // folder in use, its chain there says which clusters are the folder's: the surest evidence
  // of where a folder that grew while other files were written goes on.
  for (const auto& [lba, cluster] : dot_list_) {
    const int64_t layout = LayoutPlacing(cluster, lba);
    if (layout < 0 || FolderAt(static_cast<uint32_t>(layout), cluster) >= 0) continue;
    const int64_t f = AddFolder(static_cast<uint32_t>(layout), cluster);
    folders_[f].lba = lba;
    folders_[f].has_dot = true;
    // Without the FAT, only its first cluster is known to be its own: a folder's later
    // clusters are wherever the next free one was when it grew.
    if (!ClaimAlongOldFat(f)) ClaimRun(&folders_[f], lba, ToClusterEnd(layouts_[layout], lba));
  }
  // The roots the boot sectors place: FAT12/16's fixed region, FAT32's root cluster.
  for (uint32_t l = 0; l < layouts_.size(); ++l) {
    const Layout& layout = layouts_[l];
    if (!layout.from_boot) continue;
    const uint64_t at =
        layout.root_cluster >= 2 ? layout.ClusterLba(layout.root_cluster) : layout.root_lba;
    const uint64_t length =
        layout.root_cluster >= 2 ? layout.sectors_per_cluster : layout.root_sectors;
    if (at == 0 || length == 0) continue;
    const int64_t f = AddFolder(l, 0);
    folders_[f].root = true;
    folders_[f].lba = at;
    ClaimRun(&folders_[f], at, length);
  }
  // Directory sectors no "." sector opens: the root of a volume without its boot sector, the
  // further clusters of a folder that grew while other files were written, or a folder whose
  // first cluster was overwritten.
  // A folder's later cluster may lie below its earlier one (a cluster freed by a deletion and
  // taken again), so what no evidence places yet is tried again once more clusters are placed;
  // what is left is a folder of its own.
  std::vector<std::pair<size_t, uint32_t>> pending;  // (index in sectors_, layout)
  for (size_t i = 0; i < sectors_.size(); ++i) {
    if (claimed_[i]) continue;
    const uint64_t lba = sectors_[i];
    int64_t layout = NearestLayoutBelow(lba);
    if (layout < 0) break;
    // FAT12/16's root region lies just before cluster 2 (its unused end reads as zeros).
    for (uint32_t k = 0; k < layouts_.size(); ++k) {
      const Layout& l = layouts_[k];
      if (lba < l.data_lba && l.data_lba - lba <= kMaxFolderBytes / ss_ &&
          (layouts_[layout].data_lba <= lba || l.data_lba < layouts_[layout].data_lba)) {
        layout = k;
      }
    }
    const Layout& l = layouts_[layout];
    if (lba < l.data_lba) {
      if (l.data_lba - lba > kMaxFolderBytes / ss_) continue;
      int64_t root = FolderAt(static_cast<uint32_t>(layout), 0);
      if (root < 0) {
        root = AddFolder(static_cast<uint32_t>(layout), 0);
        folders_[root].root = true;
        folders_[root].lba = lba;
      }
      ClaimRun(&folders_[root], lba, l.data_lba - lba);
      continue;
    }
    pending.emplace_back(i, static_cast<uint32_t>(layout));
  }
  // How each of them ends: until it is placed, a cluster may be the one another goes on from.
  for (const auto& [i, layout] : pending) NotePending(i, layout);
  constexpr int kPlacingPasses = 8;
  for (int pass = 0; pass < kPlacingPasses && !pending.empty(); ++pass) {
    std::vector<std::pair<size_t, uint32_t>> left;
    for (const auto& [i, layout] : pending) {
      if (!claimed_[i] && !PlaceCluster(i, layout, /*last_try=*/false))
        left.emplace_back(i, layout);
    }
    const bool placed = left.size() < pending.size();
    pending.swap(left);
    if (!placed) break;
  }
  for (const auto& [i, layout] : pending) {
    if (!claimed_[i]) PlaceCluster(i, layout, /*last_try=*/true);
  }
  Link();
  Emit();
}

bool FatRebuild::ClaimAlongOldFat(int64_t index) {
  Folder& f = folders_[index];
  const Layout& l = layouts_[f.layout];
  uint32_t cluster = f.cluster;
  uint32_t entry = 0;
  if (!l.fat || l.fat->Entry(cluster, &entry) != kOk || entry == 0) return false;
  // Every sector of each cluster of the chain is the folder's, also one the scan's test of raw
  // sectors let pass (deleted long-name pieces out of order, say).
  const uint64_t most = std::max<uint64_t>(1, kMaxFolderBytes / ss_ / l.sectors_per_cluster);
  for (uint64_t k = 0; k < most; ++k) {
    const uint64_t at = l.ClusterLba(cluster);
    if (at >= device_.sector_count || l.sectors_per_cluster > device_.sector_count - at) break;
    auto it = std::lower_bound(sectors_.begin(), sectors_.end(), at);
    bool taken = false;  // by a folder claimed before
    for (auto s = it; s != sectors_.end() && *s < at + l.sectors_per_cluster; ++s) {
      taken = taken || claimed_[static_cast<size_t>(s - sectors_.begin())];
    }
    if (taken) break;
    for (auto s = it; s != sectors_.end() && *s < at + l.sectors_per_cluster; ++s) {
      Claim(static_cast<size_t>(s - sectors_.begin()));
    }
    if (!f.runs.empty() && f.runs.back().first + f.runs.back().second == at) {
      f.runs.back().second += l.sectors_per_cluster;
    } else {
      f.runs.emplace_back(at, l.sectors_per_cluster);
    }
    const uint32_t next = l.fat->NextCluster(cluster);
    if (next == kEndOfChain || next == cluster) break;
    cluster = next;
  }
  // Whole by its chain: no sector found elsewhere continues it.
  if (f.runs.size() > 1 || (!f.runs.empty() && f.runs.front().second > l.sectors_per_cluster)) {
    f.joined |= kJoinedByOldFat;
  }
  f.tail = Tail{};
  return !f.runs.empty();
}

void FatRebuild::FindOldFats() {
  for (uint32_t k = 0; k < layouts_.size(); ++k) {
    Layout& l = layouts_[k];
    if (l.current) continue;  // the FAT in place describes the new file system
    FatLayout layout;
    uint64_t fat_lba = 0;
    if (!FindOldFat(device_, l.volume_start, l.data_lba, l.sectors_per_cluster, &layout,
                    &fat_lba)) {
      continue;
    }
    // The FATs end where this layout's clusters (FAT32) or its root folder (FAT12/16) begin: a
    // FAT that ends elsewhere belongs to another file system, one made over this one.
    const uint64_t fats_end = fat_lba + 2 * uint64_t{layout.fat_sectors};
    const bool fits = layout.type == FatType::kFat32
                          ? fats_end == l.data_lba
                          : fats_end < l.data_lba && l.data_lba - fats_end <= kMaxRootSectors;
    if (!fits) continue;
    auto table = std::make_shared<FatTable>(device_, layout, fat_lba);
    uint32_t folders = 0, in_use = 0;
    for (const auto& [lba, cluster] : dot_list_) {
      if (!l.Places(cluster, lba)) continue;
      ++folders;
      uint32_t entry = 0;
      in_use += table->Entry(cluster, &entry) == kOk && entry != 0 ? 1 : 0;
    }
    // The folders that were not deleted are in use in the FAT that survived; after a format
    // the new FAT holds them free. A used volume has deleted folders too: a quarter in use,
    // and two at least, tell the surviving FAT.
    if (in_use >= 2 && in_use * 4 >= folders) l.fat = std::move(table);
  }
}

bool FatRebuild::FreeInOldFat(Layout& l, uint32_t first) {
  uint32_t entry = 0;
  return l.fat && l.fat->layout().IsValidCluster(first) && l.fat->Entry(first, &entry) == kOk &&
         (l.fat->layout().type == FatType::kFat32 ? entry & 0x0FFFFFFF : entry) == 0;
}

bool FatRebuild::ChainLeavesRow(Layout& l, uint32_t first, uint64_t clusters) {
  if (!l.fat || clusters < 2 || clusters > (uint64_t{1} << 28)) return false;
  FatTable& fat = *l.fat;
  bool row = true;
  uint32_t at = first;
  for (uint64_t k = 1; k < clusters; ++k) {
    uint32_t next = 0;
    if (fat.Entry(at, &next) != kOk) return false;
    if (fat.layout().type == FatType::kFat32) next &= 0x0FFFFFFF;
    if (!fat.layout().IsValidCluster(next)) return false;
    row = row && next == at + 1;
    at = next;
  }
  uint32_t last = 0;
  if (fat.Entry(at, &last) != kOk || !fat.IsEndOfChain(last)) return false;
  return !row;
}

void FatRebuild::AddBootLayouts(uint64_t lba, bool current) {
  std::vector<uint8_t> boot(std::max<uint32_t>(512, ss_));
  uint32_t got = 0;
  if (disk::ReadSectors(1, device_, boot.data(), lba, ss_, &got) != kOk || got != 1 ||
      !IsFatBootSector(boot.data())) {
    return;
  }
  const FatBootSummary b = SummarizeFatBootSector(boot.data());
  if (b.bytes_per_sector != ss_ || b.sectors_per_cluster == 0) return;
  // A FAT32 boot sector may be the backup copy, some sectors into its volume.
  std::vector<uint64_t> starts = {lba};
  const uint16_t backup = le16(boot.data(), 50);
  if (b.fat_bits == 32 && backup != 0 && backup < b.reserved_sectors && lba >= backup) {
    starts.push_back(lba - backup);
  }
  for (uint64_t start : starts) {
    Layout l;
    l.sectors_per_cluster = b.sectors_per_cluster;
    l.data_lba = start + b.data_start;
    l.volume_start = start;
    l.root_cluster = b.fat_bits == 32 ? b.root_cluster : 0;
    if (b.fat_bits != 32) {
      l.root_lba = start + b.root_sector;
      l.root_sectors = b.data_start > b.root_sector ? b.data_start - b.root_sector : 0;
    }
    l.from_boot = true;
    l.current = current && start == lba;
    layouts_.push_back(l);
  }
}

void FatRebuild::FindLayouts() {
  AddBootLayouts(range_start_, true);
  for (uint64_t lba : boots_) {
    if (lba != range_start_) AddBootLayouts(lba, false);
  }
  // Pairs of "." sectors close to each other: the same volume, most likely.
  std::map<std::pair<uint32_t, uint64_t>, uint32_t> votes;
  for (size_t i = 0; i < dot_list_.size(); ++i) {
    for (size_t j = i + 1; j < dot_list_.size() && j <= i + kPairsPerDot; ++j) {
      const auto [s, a] = dot_list_[i];
      const auto [t, b] = dot_list_[j];
      if (a == b || a < 2 || b < 2) continue;
      const uint64_t n1 = std::max(a, b), n2 = std::min(a, b);
      const uint64_t s1 = a > b ? s : t, s2 = a > b ? t : s;
      if (s1 <= s2) continue;  // higher clusters lie higher up
      const uint64_t d = s1 - s2;
      if (d % (n1 - n2) != 0) continue;
      const uint64_t k = d / (n1 - n2);
      if (k == 0 || k > 128 || (k & (k - 1)) != 0) continue;
      if (s2 < k * (n2 - 2)) continue;
      ++votes[{static_cast<uint32_t>(k), s2 - k * (n2 - 2)}];
    }
  }
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint64_t>>> ranked;
  for (const auto& [key, count] : votes) ranked.push_back({count, key});
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& x, const auto& y) { return x.first > y.first; });
  for (size_t i = 0; i < ranked.size() && i < kMaxLayouts; ++i) {
    Layout l;
    l.sectors_per_cluster = ranked[i].second.first;
    l.data_lba = ranked[i].second.second;
    l.volume_start = l.data_lba >= range_start_ ? range_start_ : l.data_lba;
    bool known = false;
    for (const Layout& o : layouts_) known = known || o.Same(l);
    if (!known) layouts_.push_back(l);
  }
  for (Layout& l : layouts_) {
    for (const auto& [lba, cluster] : dot_list_) l.score += l.Places(cluster, lba) ? 1 : 0;
  }
  // A layout two folders agree on, or one a boot sector gives that places a folder; the best
  // first, the partition's own boot sector first among equals.
  std::erase_if(layouts_, [](const Layout& l) { return l.score < (l.from_boot ? 1u : 2u); });
  std::stable_sort(layouts_.begin(), layouts_.end(), [](const Layout& x, const Layout& y) {
    if (x.score != y.score) return x.score > y.score;
    return x.current && !y.current;
  });
  if (layouts_.size() > kMaxLayouts) layouts_.resize(kMaxLayouts);
}

int64_t FatRebuild::LayoutPlacing(uint32_t cluster, uint64_t lba) const {
  for (size_t i = 0; i < layouts_.size(); ++i) {
    if (layouts_[i].Places(cluster, lba)) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FatRebuild::NearestLayoutBelow(uint64_t lba) const {
  int64_t best = -1;
  for (size_t i = 0; i < layouts_.size(); ++i) {
    const uint64_t start =
        layouts_[i].root_sectors != 0 ? layouts_[i].root_lba : layouts_[i].data_lba;
    if (start > lba) continue;
    if (best < 0 || layouts_[i].data_lba > layouts_[best].data_lba) best = static_cast<int64_t>(i);
  }
  return best >= 0 || layouts_.empty() ? best : 0;
}

int64_t FatRebuild::FolderAt(uint32_t layout, uint32_t cluster) const {
  auto it = folder_at_.find({layout, cluster});
  return it == folder_at_.end() ? int64_t{-1} : int64_t{it->second};
}

int64_t FatRebuild::AddFolder(uint32_t layout, uint32_t cluster) {
  Folder f;
  f.layout = layout;
  f.cluster = cluster;
  if (cluster == 0) {
    f.id = kRootId;
  } else {
    f.id = layout == 0 ? cluster : next_id_++;
  }
  folders_.push_back(std::move(f));
  const uint32_t index = static_cast<uint32_t>(folders_.size() - 1);
  folder_at_.emplace(std::make_pair(layout, cluster), index);
  if (cluster != 0) by_id_.emplace(folders_[index].id, index);
  return index;
}

void FatRebuild::CacheDirectorySectors() {
  constexpr uint64_t kMostCachedBytes = 256ull << 20;
  if (sectors_.empty() || sectors_.size() > kMostCachedBytes / ss_) return;
  cached_.assign(sectors_.size() * ss_, 0);
  cached_ok_.assign(sectors_.size(), false);
  constexpr size_t kMostPerRead = 2048;
  for (size_t i = 0; i < sectors_.size();) {
    size_t n = 1;
    while (i + n < sectors_.size() && n < kMostPerRead && sectors_[i + n] == sectors_[i] + n) ++n;
    uint32_t got = 0;
    disk::ReadSectors(static_cast<uint32_t>(n), device_, cached_.data() + i * ss_, sectors_[i], ss_,
                      &got);
    for (size_t k = 0; k < got && k < n; ++k) cached_ok_[i + k] = true;
    i += n;
  }
}

int FatRebuild::ReadDirectorySectors(uint32_t n, uint8_t* out, uint64_t lba, uint32_t* got) {
  *got = 0;
  if (!cached_ok_.empty()) {
    // The cached sectors in a row from `lba`; the rest is read from the device.
    size_t i = static_cast<size_t>(std::lower_bound(sectors_.begin(), sectors_.end(), lba) -
                                   sectors_.begin());
    while (*got < n && i < sectors_.size() && sectors_[i] == lba + *got && cached_ok_[i]) {
      std::memcpy(out + size_t{*got} * ss_, cached_.data() + i * ss_, ss_);
      ++*got;
      ++i;
    }
    if (*got == n) return kOk;
  }
  uint32_t more = 0;
  const int rc =
      disk::ReadSectors(n - *got, device_, out + size_t{*got} * ss_, lba + *got, ss_, &more);
  *got += more;
  return rc;
}

size_t FatRebuild::RunLength(size_t first, uint64_t lba, uint64_t max_sectors) const {
  size_t n = 0;
  while (first + n < sectors_.size() && sectors_[first + n] == lba + n && n < max_sectors &&
         !claimed_[first + n] && (n == 0 || dots_.count(sectors_[first + n]) == 0)) {
    ++n;
  }
  return n;
}

size_t FatRebuild::ReadRun(uint64_t lba, size_t n, uint32_t layout, Tail* tail) {
  std::vector<uint8_t> bytes(n * ss_);
  uint32_t got = 0;
  ReadDirectorySectors(static_cast<uint32_t>(n), bytes.data(), lba, &got);
  const uint64_t cluster_bytes = uint64_t{layouts_[layout].sectors_per_cluster} * ss_;
  LongNameAccumulator long_name;
  size_t taken = 0;
  while (taken < n) {
    ++taken;
    if (taken > got) break;  // unreadable: taken, not read
    // At the folder's end marker: what follows is not this folder's.
    if (!tail->Add(bytes.data() + (taken - 1) * ss_, ss_, cluster_bytes, &long_name)) break;
  }
  return taken;
}

bool FatRebuild::ClaimRun(Folder* folder, uint64_t lba, uint64_t max_sectors) {
  auto it = std::lower_bound(sectors_.begin(), sectors_.end(), lba);
  const size_t first = static_cast<size_t>(it - sectors_.begin());
  // The unclaimed directory sectors in a row from `lba`, up to one that opens another folder.
  const size_t n = RunLength(first, lba, max_sectors);
  if (n == 0) return false;
  const size_t taken = ReadRun(lba, n, folder->layout, &folder->tail);
  for (size_t k = 0; k < taken; ++k) Claim(first + k);
  // Kept among the open folders by where it ends now.
  const uint32_t index = static_cast<uint32_t>(folder - folders_.data());
  if (!folder->runs.empty()) {
    open_[folder->layout].erase({folder->runs.back().first + folder->runs.back().second, index});
  }
  if (!folder->runs.empty() && folder->runs.back().first + folder->runs.back().second == lba) {
    folder->runs.back().second += static_cast<uint32_t>(taken);
  } else {
    folder->runs.emplace_back(lba, static_cast<uint32_t>(taken));
  }
  if (folder->tail.open) open_[folder->layout].insert({lba + taken, index});
  return true;
}

bool FatRebuild::ReadFolder(const Folder& f, std::vector<uint8_t>* bytes,
                            std::vector<uint64_t>* lbas) {
  bytes->clear();
  lbas->clear();
  for (const auto& [lba, count] : f.runs) {
    if (bytes->size() + uint64_t{count} * ss_ > kMaxFolderBytes * 2) break;
    const size_t at = bytes->size();
    bytes->resize(at + size_t{count} * ss_);
    uint32_t got = 0;
    ReadDirectorySectors(count, bytes->data() + at, lba, &got);
    bytes->resize(at + size_t{got} * ss_);
    for (uint32_t k = 0; k < got; ++k) lbas->push_back(lba + k);
  }
  return !bytes->empty();
}

void FatRebuild::ForEachEntry(
    const Folder& f, bool folders_only,
    const std::function<void(const uint8_t*, const std::string&, uint64_t)>& fn,
    std::vector<uint32_t>* file_starts) {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> lbas;
  if (!ReadFolder(f, &bytes, &lbas)) return;
  LongNameAccumulator long_name;
  for (size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
    const uint8_t* e = bytes.data() + off;
    const uint8_t* next = off + 2 * kEntrySize <= bytes.size() ? e + kEntrySize : nullptr;
    if (e[0] == 0x00) {
      // The end of a folder; its next sectors may belong to a part found elsewhere.
      long_name.Reset();
      off = (off / ss_ + 1) * ss_ - kEntrySize;
      continue;
    }
    if (folders_only && !(EntryAttributes(e) & kAttrDirectory) && !IsLongNameEntry(e)) {
      // A file entry while only folders are wanted: its first cluster is all that is kept.
      if (file_starts != nullptr && !(EntryAttributes(e) & kAttrVolumeLabel) &&
          !IsDeletedEntry(e)) {
        file_starts->push_back(EntryCluster32(e));
      }
      long_name.Reset();
      continue;
    }
    if (!IsPlausibleEntry(e, next, EntrySource::kDirectory)) {
      long_name.Reset();
      continue;
    }
    if (IsLongNameEntry(e)) {
      long_name.Add(e);
      continue;
    }
    const uint8_t attr = EntryAttributes(e);
    if ((attr & kAttrVolumeLabel) || (folders_only && !(attr & kAttrDirectory))) {
      if (file_starts != nullptr && !(attr & kAttrVolumeLabel) && !IsDeletedEntry(e)) {
        file_starts->push_back(EntryCluster32(e));
      }
      long_name.Reset();
      continue;
    }
    std::string name = long_name.TakeFor(e);
    if (e[0] == '.' && (e[1] == ' ' || e[1] == '.')) continue;  // "." and ".."
    if (name.empty()) name = BuildShortName(e, (attr & kAttrDirectory) != 0);
    fn(e, name, lbas[off / ss_]);
  }
}

void FatRebuild::Link() {
  // Subfolders named by their parents' entries; a subfolder whose own "." sector is gone is
  // kept as an empty folder, so that the path of what it held stays known.
  // The ".." entry of each folder's first sector names its parent; all are read first, since
  // a folder's entries are weighed against the ".." of the folders they list.
  for (Folder& f : folders_) {
    const int64_t dotdot = DotDotOf(f);
    if (dotdot >= 0) f.dotdot = static_cast<uint32_t>(dotdot);
  }
  for (size_t i = 0; i < folders_.size(); ++i) {
    const uint32_t layout = folders_[i].layout;
    ForEachEntry(
        folders_[i], /*folders_only=*/true,
        [&](const uint8_t* e, const std::string& name, uint64_t) {
          if (!(EntryAttributes(e) & kAttrDirectory)) return;
          const uint32_t cluster = EntryCluster32(e);
          if (cluster < 2) return;
          const Layout& l = layouts_[layout];
          if (l.ClusterLba(cluster) >= device_.sector_count) return;
          int64_t child = FolderAt(layout, cluster);
          if (child < 0) child = AddFolder(layout, cluster);
          Folder& c = folders_[child];
          if (c.has_dot && c.dotdot == 0 && !folders_[i].has_dot && !folders_[i].root &&
              folders_[i].cluster != 0) {
            // A folder whose subfolders name the root as their parent is the root (FAT32
            // keeps its root in clusters, without "." entries).
            by_id_.erase(folders_[i].id);
            folders_[i].root = true;
            folders_[i].id = kRootId;
          }
          if ((c.named && !c.name_only) || c.root || static_cast<size_t>(child) == i) return;
          // The entry names the folder; it places it only where the folder's own ".." agrees
          // (an entry left from an older life of the cluster, or in a cluster joined to the
          // wrong folder, must not move it).
          const bool agrees =
              !c.has_dot || c.dotdot == folders_[i].cluster || (c.dotdot == 0 && folders_[i].root);
          if (!agrees && c.named) return;
          c.named = true;
          c.name = name;
          c.name_only = !agrees;
          if (agrees) c.parent = static_cast<int64_t>(i);
        },
        &starts_[layout]);
  }
  // Where files and folders begin, per layout, for RowRunsIntoAnother.
  for (const Folder& f : folders_) {
    if (f.cluster >= 2) starts_[f.layout].push_back(f.cluster);
  }
  for (auto& [layout, starts] : starts_) {
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  }
}

bool FatRebuild::RowRunsIntoAnother(uint32_t layout, uint32_t first, uint64_t clusters) const {
  auto it = starts_.find(layout);
  if (it == starts_.end() || clusters < 2) return false;
  const auto next = std::upper_bound(it->second.begin(), it->second.end(), first);
  return next != it->second.end() && *next < first + clusters;
}

uint32_t FatRebuild::ParentId(uint32_t id) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return kRootId;
  const Folder& f = folders_[it->second];
  if (f.named && !f.name_only) return folders_[f.parent].id;
  // No entry names it: it hangs where its ".." says, when that folder is known, else at the top.
  if (f.has_dot && f.dotdot >= 2) {
    const int64_t parent = FolderAt(f.layout, f.dotdot);
    if (parent >= 0 && !folders_[parent].root) return folders_[parent].id;
  }
  return kRootId;
}

void FatRebuild::FillPlace(const Folder& f, core::FoundFileRecord* r) const {
  const Layout& l = layouts_[f.layout];
  r->Drive = drive_;
  r->Engine = core::kEngineDeepFat;
  r->ClusterSize = l.sectors_per_cluster * ss_;
  r->Aux = l.data_lba - l.volume_start;
  r->PartitionLba = l.volume_start;
}

void FatRebuild::Emit() {
  core::FolderLevels levels(
      kRootId, kMaxFolderDepth, [this](uint32_t id) { return ParentId(id); }, nullptr);
  std::vector<uint8_t> first(ss_);
  for (const Folder& f : folders_) {
    uint32_t level = 0;
    if (!f.root) {
      level = levels.Level(f.id);
      const uint32_t parent = levels.Parent(f.id);
      core::FoundFileRecord* r = catalog_.NewRecord();
      if (r == nullptr) return;
      FillPlace(f, r);
      r->IsDirectory = 1;
      r->ContentOk = 1;
      r->OwnId = f.id;
      r->MetaLba = f.lba;
      r->Reserved10 = f.joined;
      core::SetRecordName(r, f.named ? f.name : core::LostFolderName(f.cluster));
      catalog_.AddChild(core::RelationKey(levels.Level(parent), parent), r->RecordNo, f.id,
                        r->Name);
    }
    const Layout& l = layouts_[f.layout];
    ForEachEntry(
        f, /*folders_only=*/false, [&](const uint8_t* e, const std::string& name, uint64_t lba) {
          if (EntryAttributes(e) & kAttrDirectory) return;
          const uint32_t cluster = EntryCluster32(e);
          const uint32_t size = EntrySize(e);
          if (size != 0 && (cluster < 2 || l.ClusterLba(cluster) >= device_.sector_count)) return;
          bool content_ok = true;
          const std::string_view ext = core::NameExtension(name);
          uint32_t got = 0;
          if (size != 0 && !ext.empty() && filetype::FindRowByExtension(ext) != nullptr &&
              disk::ReadSectors(1, device_, first.data(), l.ClusterLba(cluster), ss_, &got) ==
                  kOk &&
              got == 1) {
            try {
              content_ok = ContentFitsExtension(ext, first.data(), first.size(), device_,
                                                l.ClusterLba(cluster));
            } catch (const std::exception&) {
            }
          }
          const uint64_t cluster_bytes = uint64_t{l.sectors_per_cluster} * ss_;
          const bool along_fat =
              size != 0 && (ChainLeavesRow(layouts_[f.layout], cluster,
                                           (size + cluster_bytes - 1) / cluster_bytes) ||
                            FreeInOldFat(layouts_[f.layout], cluster));
          core::FoundFileRecord* r = catalog_.NewRecord();
          if (r == nullptr) return;
          FillPlace(f, r);
          r->IsDirectory = 0;
          r->Reserved10 = along_fat ? kAlongOldFat : 0;
          // Read as a row, it would run into another file's or folder's first cluster: it was
          // not written in a row, and without the old FAT its later clusters are unknown.
          if (!along_fat && size != 0 &&
              RowRunsIntoAnother(f.layout, cluster, (size + cluster_bytes - 1) / cluster_bytes)) {
            r->Reserved10 |= kMaybeIncomplete;
          }
          r->ContentOk = content_ok ? 1 : 0;
          r->OwnId = cluster;
          r->Size = size;
          r->MetaLba = lba;
          uint64_t t = 0;
          DecodeCreationTime(e, &t);
          r->Created = t;
          t = 0;
          DecodeAccessDate(e, &t);
          r->Accessed = t;
          t = 0;
          DecodeWriteTime(e, &t);
          r->Modified = t;
          core::SetRecordName(r, name);
          catalog_.AddChild(core::RelationKey(level, f.id), r->RecordNo, cluster, nullptr);
        });
  }
}

}  // namespace rebuild

void RebuildFolders(disk::SectorDevice& device, uint64_t range_start, uint16_t drive,
                    core::CFoundFileCatalog& catalog, std::vector<core::MetSector> met) {
  rebuild::FatRebuild rebuild(device, range_start, drive, catalog);
  rebuild.Run(std::move(met));
}

std::vector<std::string> JoinEvidence(uint32_t reserved10) {
  std::vector<std::string> names;
  for (const auto& [bit, name] :
       {std::pair{kJoinedByOldFat, "old FAT"}, std::pair{kJoinedBySubfolders, "subfolders"},
        std::pair{kJoinedByLongName, "long name"}, std::pair{kJoinedAsOnlyOpen, "only open folder"},
        std::pair{kJoinedInARow, "written in a row"},
        std::pair{kJoinedByNumberedName, "numbered names"}}) {
    if (reserved10 & bit) names.emplace_back(name);
  }
  return names;
}

}  // namespace korvalin::fat

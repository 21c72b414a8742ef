#include "fat/professional_fat_recovery.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/categories.h"
#include "core/folder_levels.h"
#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "fat/boot_sector.h"
#include "fat/cluster_chain_source.h"
#include "fat/content_check.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "filetype/signature_table.h"
#include "platform/platform.h"

namespace korvalin::fat {

namespace {

constexpr uint16_t kMetDot = 1;
constexpr uint16_t kMetDirectory = 2;
constexpr uint16_t kMetBoot = 3;
// The top of every rebuilt tree.
constexpr uint32_t kRootId = 0;
// Folder ids of every layout but the main one are handed out from here.
constexpr uint32_t kFirstFreshId = 0x80000000u;
// A folder holds at most 65536 entries: 2 MiB, 4096 sectors of 512 bytes.
constexpr uint64_t kMaxFolderBytes = 65536 * kEntrySize;
// Layouts tried, and pairs of "." sectors each one is paired with.
constexpr size_t kMaxLayouts = 16;
constexpr size_t kPairsPerDot = 4;
constexpr uint32_t kMaxFolderDepth = 4096;
// Reserved10 of a file whose clusters are read along the old FAT (it survived, and its chain
// for the file is whole and leaves the row, or the file was deleted and its clusters are the
// free ones from its first).
constexpr uint32_t kAlongOldFat = 1;
// Sectors after a volume's start where its first FAT may begin, and the most of a FAT read
// while looking for the second copy.
constexpr uint32_t kMaxReservedSectors = 64;
// The longest fixed root folder of FAT12/16 looked for between the FATs and the clusters
// (4,096 entries).
constexpr uint64_t kMaxRootSectors = 256;
constexpr uint64_t kMaxFatSearchBytes = 64 * 1024 * 1024;
// The most unplaced clusters weighed against each other for one cluster: beyond, no rule
// singles one out.
constexpr size_t kMostFits = 64;

// The FAT of a layout that lost its boot sector but kept its FATs: found by the media byte
// and end marks that open it, a few sectors after the volume's start. False when there is
// none. (A format writes new, empty FATs over the old ones: callers check the entries.)
bool FindOldFat(disk::SectorDevice& device, uint64_t volume_start, uint64_t data_lba,
                uint32_t sectors_per_cluster, FatLayout* out, uint64_t* fat_lba) {
  const uint32_t ss = device.sector_size == 0 ? 512 : device.sector_size;
  if (ss != 512 || data_lba <= volume_start || sectors_per_cluster == 0) return false;
  std::vector<uint8_t> sector(ss);
  uint64_t first = 0;
  for (uint64_t lba = volume_start + 1; lba < data_lba && lba <= volume_start + kMaxReservedSectors;
       ++lba) {
    uint32_t got = 0;
    if (disk::ReadSectors(1, device, sector.data(), lba, ss, &got) != kOk || got != 1) return false;
    if (sector[0] >= 0xF0 && sector[1] == 0xFF && sector[2] == 0xFF) {
      first = lba;
      break;
    }
  }
  if (first == 0) return false;
  const uint64_t clusters =
      (device.sector_count > data_lba ? device.sector_count - data_lba : 0) / sectors_per_cluster;
  FatLayout l;
  l.type = clusters < 4085 ? FatType::kFat12 : clusters < 65525 ? FatType::kFat16 : FatType::kFat32;
  if (l.type == FatType::kFat32 && sector[3] != 0x0F) return false;
  // The second copy starts with the same sector; the FAT's length is the distance.
  const uint64_t span = std::min<uint64_t>(data_lba - first, kMaxFatSearchBytes / ss);
  std::vector<uint8_t> region(span * ss);
  uint32_t got = 0;
  disk::ReadSectors(static_cast<uint32_t>(span), device, region.data(), first, ss, &got);
  uint64_t fat_sectors = got;
  for (uint64_t k = 1; k < got; ++k) {
    if (std::equal(region.begin(), region.begin() + ss, region.begin() + k * ss)) {
      fat_sectors = k;
      break;
    }
  }
  const uint32_t bits = l.type == FatType::kFat12 ? 12 : l.type == FatType::kFat16 ? 16 : 32;
  if (fat_sectors * ss * 8 / bits < 3) return false;
  l.bytes_per_sector = ss;
  l.sectors_per_cluster = sectors_per_cluster;
  l.reserved_sectors = static_cast<uint32_t>(first - volume_start);
  l.fat_count = 2;
  l.fat_sectors = static_cast<uint32_t>(fat_sectors);
  l.data_start = static_cast<uint32_t>(data_lba - volume_start);
  l.cluster_count = static_cast<uint32_t>(
      std::min<uint64_t>({clusters, fat_sectors * ss * 8 / bits - 2, 0x0FFFFFF5}));
  *out = l;
  *fat_lba = first;
  return true;
}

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

// Where clusters lie on one volume, as far as the scan can tell.
struct Layout {
  uint32_t sectors_per_cluster = 0;  // device sectors
  uint64_t data_lba = 0;             // device sector of cluster 2
  uint64_t volume_start = 0;         // device sector; the range's start when not known
  uint32_t root_cluster = 0;         // FAT32, from a boot sector
  uint64_t root_lba = 0;             // FAT12/16 fixed root, from a boot sector
  uint64_t root_sectors = 0;
  bool from_boot = false;
  bool current = false;  // the range's own boot sector
  uint32_t score = 0;    // "." sectors it places
  // Its old FAT, when it survived (a lost boot sector, not a format).
  std::shared_ptr<FatTable> fat;

  bool Places(uint32_t cluster, uint64_t lba) const {
    return cluster >= 2 && lba >= data_lba && (lba - data_lba) % sectors_per_cluster == 0 &&
           (lba - data_lba) / sectors_per_cluster == uint64_t{cluster} - 2;
  }
  uint64_t ClusterLba(uint32_t cluster) const {
    return data_lba + uint64_t{cluster - 2} * sectors_per_cluster;
  }
  bool Same(const Layout& o) const {
    return sectors_per_cluster == o.sectors_per_cluster && data_lba == o.data_lba;
  }
};

// An entry's creation date, time and hundredths as one number that sorts as they do; 0 when
// the entry has none.
uint64_t CreationStamp(const uint8_t* e) {
  return (uint64_t{le16(e, 16)} << 24) | (uint64_t{le16(e, 14)} << 8) | e[13];
}

// How far apart two long names are, as far as both go (one may hold only a name's first words,
// six characters at least): -1 when their words differ, else how many of the numbers in them
// differ ("Year 2016 file 0201" and "Year 2016 file 0182": 1; "Year 2017 file 0183": 2).
int NameDistance(const std::string& a, const std::string& b) {
  constexpr size_t kAtLeast = 6;
  if (std::min(a.size(), b.size()) < kAtLeast) return -1;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  int apart = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // A number cut where one name ends counts as the same as far as it goes.
      const bool cut = ei == a.size() || ej == b.size();
      const size_t n = std::min(ei - i, ej - j);
      if (cut ? a.compare(i, n, b, j, n) != 0 : a.compare(i, ei - i, b, j, ej - j) != 0) ++apart;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return -1;
    ++i;
    ++j;
  }
  return apart;
}

// A short name's base split where its number begins: "Q2FILE~6" into "Q2FILE~" and 6,
// "IMG_0012" into "IMG_" and 12 (of 4 digits). False when the base ends in no digit.
struct NumberedBase {
  std::string prefix;
  uint64_t number = 0;
  size_t digits = 0;
};
bool SplitNumberedBase(const uint8_t* e, NumberedBase* out) {
  size_t end = 8;
  while (end > 0 && e[end - 1] == ' ') --end;
  size_t start = end;
  while (start > 0 && e[start - 1] >= '0' && e[start - 1] <= '9' && end - start < 7) --start;
  if (start == end || start == 0) return false;
  out->prefix.assign(reinterpret_cast<const char*>(e), start);
  out->digits = end - start;
  out->number = 0;
  for (size_t k = start; k < end; ++k) out->number = out->number * 10 + (e[k] - '0');
  return true;
}

// The family of a numbered short name: its base without the number (nor a tail's "~"), from
// its second letter (a deleted entry has lost its first) and at most four letters on (a "~N"
// tail shortens the base as N grows), with its extension. Empty when it holds no number.
std::string NumberFamily(const uint8_t* e) {
  NumberedBase base;
  if (!SplitNumberedBase(e, &base)) return {};
  size_t end = base.prefix.size() - (base.prefix.back() == '~' ? 1 : 0);
  end = std::min<size_t>(end, 5);
  if (end < 2) return {};
  return base.prefix.substr(1, end - 1) + "." + std::string(reinterpret_cast<const char*>(e) + 8, 3);
}

// True when `next` is the short name a folder gave the file after the one named `prev`:
// - the "~N" tail that keeps a short name unique in its folder, one more (a tail is the lowest
//   number free in that folder, so "~6" was given where "~1" to "~5" were taken; the base loses
//   a letter where the number gains a digit, "DOWNLO~9" then "DOWNL~10");
// - or a camera's count of the same width, one more ("IMG_0012" then "IMG_0013").
// The extensions are the same. A deleted entry has lost its first letter: it matches any.
bool NameContinues(const uint8_t* prev, const uint8_t* next) {
  if (!std::equal(prev + 8, prev + 11, next + 8)) return false;
  NumberedBase p, n;
  if (!SplitNumberedBase(prev, &p) || !SplitNumberedBase(next, &n) || n.number != p.number + 1) {
    return false;
  }
  const bool tail = p.prefix.back() == '~';
  if (tail != (n.prefix.back() == '~')) return false;
  if (!tail && n.digits != p.digits) return false;
  if (tail && !(n.prefix.size() == p.prefix.size() ||
                (n.digits == p.digits + 1 && n.prefix.size() + 1 == p.prefix.size()))) {
    return false;
  }
  // The shared part of the bases, from the second letter (the tail's "~" excluded).
  const size_t shared = std::min(n.prefix.size(), p.prefix.size()) - (tail ? 1 : 0);
  if (shared < 2 || !std::equal(n.prefix.begin() + 1, n.prefix.begin() + shared,
                                p.prefix.begin() + 1)) {
    return false;
  }
  return IsDeletedEntry(prev) || IsDeletedEntry(next) || prev[0] == next[0];
}

// How a run of directory sectors ends: what a cluster that goes on from it must fit.
struct Tail {
  // The last sector ended without an end marker: the folder goes on in a cluster elsewhere.
  bool open = false;
  // The checksum and sequence number of the long-name piece the last sector ends with, in
  // the middle of a name; -1 when it ends otherwise.
  int cut_checksum = -1;
  int cut_sequence = -1;
  // The checksum a deleted long-name piece ending the last sector carries (deletion keeps it,
  // not the sequence number); -1 when it ends otherwise.
  int deleted_checksum = -1;
  // The short entry the last sector ends with, when it ends with one; the number its base
  // ends with and its NumberFamily (empty when it holds no number).
  std::array<uint8_t, kEntrySize> last_short{};
  bool has_short = false;
  uint64_t number = 0;
  std::string family;
  // The creation stamp of the last entry of the last sector; 0 when unknown.
  uint64_t last_created = 0;
  // One past the last cluster of the data of the last file the last sector lists, read as a
  // row from its first cluster; 0 when that sector lists no file with data.
  uint64_t last_file_end = 0;
  // The last long name the run holds whole (or the first words of one that began before).
  std::string last_name;

  // Takes in the run's next sector; false when it holds the folder's end marker.
  bool Add(const uint8_t* sector, size_t size, uint64_t cluster_bytes, LongNameAccumulator* name) {
    bool ended = false;
    for (size_t off = 0; off < size; off += kEntrySize) ended = ended || sector[off] == 0;
    open = !ended;
    const uint8_t* last = sector + size - kEntrySize;
    const bool cut_name = !ended && IsLongNameEntry(last) && !IsDeletedEntry(last);
    cut_checksum = cut_name ? last[13] : -1;
    cut_sequence = cut_name ? last[0] & 0x1F : -1;
    deleted_checksum = !ended && IsLongNameEntry(last) && IsDeletedEntry(last) ? last[13] : -1;
    has_short = !ended && !IsLongNameEntry(last) && last[0] != '.';
    family.clear();
    number = 0;
    if (has_short) {
      std::copy(last, last + kEntrySize, last_short.begin());
      NumberedBase base;
      if (SplitNumberedBase(last, &base)) {
        number = base.number;
        family = NumberFamily(last);
      }
    }
    last_file_end = 0;
    // Only the sector's last short entry that a long name may go with has its name built: the
    // last name is all that is kept.
    size_t named = size;
    for (size_t off = 0; off < size && sector[off] != 0; off += kEntrySize) {
      const uint8_t* e = sector + off;
      const bool after_piece = off == 0 ? !name->empty() : IsLongNameEntry(e - kEntrySize);
      if (!IsLongNameEntry(e) && !IsDeletedEntry(e) && after_piece) named = off;
    }
    for (size_t off = 0; off < size; off += kEntrySize) {
      const uint8_t* e = sector + off;
      if (e[0] == 0) break;
      if (IsLongNameEntry(e)) {
        name->Add(e);
        continue;
      }
      if (e[0] != '.') last_created = CreationStamp(e);
      if (off == named) {
        std::string long_name = name->TakeFor(e);
        if (!long_name.empty()) last_name = std::move(long_name);
      } else {
        name->Reset();
      }
      if (!(EntryAttributes(e) & (kAttrDirectory | kAttrVolumeLabel)) && EntrySize(e) != 0 &&
          EntryCluster32(e) >= 2) {
        last_file_end = EntryCluster32(e) + (EntrySize(e) + cluster_bytes - 1) / cluster_bytes;
      }
    }
    return !ended;
  }
};

// Stands for more unplaced clusters that fit than are weighed one by one.
const Tail kSeveralEnds;

// A folder of the rebuilt tree.
struct Folder {
  uint32_t layout = 0;
  uint32_t cluster = 0;                             // first cluster; 0 for a root
  uint64_t lba = 0;                                 // its first sector, when found
  std::vector<std::pair<uint64_t, uint32_t>> runs;  // its directory sectors (lba, count)
  uint32_t dotdot = 0;                              // the parent its ".." entry names
  bool has_dot = false;
  bool root = false;
  bool named = false;
  std::string name;
  int64_t parent = -1;  // index of the folder whose entry names it
  uint32_t id = 0;
  // How its last sector ends.
  Tail tail;
  // The evidence that joined later clusters to it (kJoinedBy... bits).
  uint32_t joined = 0;
  // Its name comes from an entry in a folder that its own ".." does not name (a folder that
  // listed it once, or one a cluster of another folder was joined to): it hangs where its ".."
  // says, not there.
  bool name_only = false;
};

class FatRebuild {
 public:
  FatRebuild(disk::SectorDevice& device, uint64_t range_start, uint16_t drive,
             core::CFoundFileCatalog& catalog)
      : device_(device),
        ss_(device.sector_size == 0 ? 512 : device.sector_size),
        range_start_(range_start),
        drive_(drive),
        catalog_(catalog) {}

  void Run(std::vector<core::MetSector> met);

 private:
  void AddBootLayouts(uint64_t lba, bool current);
  void FindLayouts();
  int64_t LayoutPlacing(uint32_t cluster, uint64_t lba) const;
  int64_t NearestLayoutBelow(uint64_t lba) const;
  int64_t FolderAt(uint32_t layout, uint32_t cluster) const;
  int64_t AddFolder(uint32_t layout, uint32_t cluster);
  // Takes the unclaimed directory sectors from `lba` on into `folder`, up to one that ends the
  // folder (an end marker) or opens another; returns false when none was free.
  bool ClaimRun(Folder* folder, uint64_t lba, uint64_t max_sectors);
  // The folder that the directory cluster at `lba` (no "." entry opens it) goes on, where the
  // disk proves which; -1 where it does not (see the rule at the definition).
  // With `last_try`, the weakest rule (the only open folder) is weighed too: every cluster
  // that evidence places has been placed by then.
  int64_t EvidentOwner(uint32_t layout, size_t self, bool last_try, uint32_t* evidence);
  // Reads the directory sectors met (all of them, once, in runs) into memory, when they fit in
  // kMostCachedBytes: the rebuild reads each several times.
  void CacheDirectorySectors();
  // Reads `n` sectors from `lba` as disk::ReadSectors does, from memory where they are
  // directory sectors read before.
  int ReadDirectorySectors(uint32_t n, uint8_t* out, uint64_t lba, uint32_t* got);
  // The unclaimed directory sectors in a row from sectors_[first] (at `lba`), at most
  // `max_sectors`, up to one that opens another folder.
  size_t RunLength(size_t first, uint64_t lba, uint64_t max_sectors) const;
  // Reads `n` directory sectors from `lba` into `tail`, up to the folder's end marker; returns
  // how many sectors the folder takes.
  size_t ReadRun(uint64_t lba, size_t n, uint32_t layout, Tail* tail);
  void Claim(size_t index) {
    if (claimed_[index]) return;
    claimed_[index] = true;
    auto it = pending_.find(index);
    if (it != pending_.end() && it->second.open && it->second.cut_checksum < 0) --pending_plain_;
  }
  // Keeps how the unplaced cluster that sectors_[index] begins ends, and files it under what a
  // cluster going on from it must show.
  void NotePending(size_t index, uint32_t layout);
  // Unplaced clusters (their index in sectors_) filed by a key.
  using PendingIndex = std::unordered_map<uint64_t, std::vector<size_t>>;
  // A tail a cluster may go on from: a placed folder's end (`folder`), or, with `folder` -1,
  // the end of a cluster not placed yet.
  struct Fit {
    const Tail* tail;
    int64_t folder;
  };
  // Adds to `fits` the tail of each unplaced cluster filed under `key` in `by` (not the
  // cluster sectors_[self] begins) that `fits_it` accepts.
  void AddPendingFits(PendingIndex& by, uint64_t key, size_t self,
                      const std::function<bool(const Tail&)>& fits_it, std::vector<Fit>* fits);
  // Places the directory cluster that sectors_[index] begins: on the folder it opens or the one
  // the evidence names; else, with `last_try`, as a folder of its own. False when not placed.
  bool PlaceCluster(size_t index, uint32_t layout, bool last_try);
  // The ".." entry of a folder's "." sector: the cluster of its parent (0: the root); -1 when
  // it cannot be read.
  int64_t DotDotOf(const Folder& f);
  // The sectors from `lba` to the end of its cluster in `layout`.
  uint64_t ToClusterEnd(const Layout& l, uint64_t lba) const {
    return lba >= l.data_lba ? l.sectors_per_cluster - (lba - l.data_lba) % l.sectors_per_cluster
                             : l.data_lba - lba;
  }
  // Reads a folder's sectors; false when nothing could be read.
  bool ReadFolder(const Folder& f, std::vector<uint8_t>* bytes, std::vector<uint64_t>* lbas);
  // Calls `fn` for every file and folder entry of the folder (only the folder entries with
  // `folders_only`) with its name and the sector of its short entry.
  // `file_starts`, when given, gets the first cluster of every file entry skipped.
  void ForEachEntry(const Folder& f, bool folders_only,
                    const std::function<void(const uint8_t*, const std::string&, uint64_t)>& fn,
                    std::vector<uint32_t>* file_starts = nullptr);
  // True when a file of `clusters` clusters from `first`, read as a row, would run into the
  // first cluster of another file or folder of its layout: it cannot lie in a row.
  bool RowRunsIntoAnother(uint32_t layout, uint32_t first, uint64_t clusters) const;
  void Link();
  // Looks for the old FAT of each layout that is not the file system in place, and keeps it
  // when its entries show the folders found as in use.
  void FindOldFats();
  // True when the file's chain in the old FAT is whole (`clusters` long, then its end) and
  // leaves the row somewhere: it is then read along the FAT.
  bool ChainLeavesRow(Layout& l, uint32_t first, uint64_t clusters);
  // True when the old FAT holds the file's first cluster free: a file deleted on a volume
  // whose FAT survived (its boot sector did not). It is read as the quick engine reads a
  // deleted file, along the free clusters from its first, past those other files hold.
  bool FreeInOldFat(Layout& l, uint32_t first);
  // Claims the directory sectors of folder `index` along its chain in its layout's surviving
  // FAT, when that FAT holds the folder in use; false when it does not (or nothing was
  // claimed), and the folder is then claimed as a run from its "." sector.
  bool ClaimAlongOldFat(int64_t index);
  uint32_t ParentId(uint32_t id);
  void Emit();
  void FillPlace(const Folder& f, core::FoundFileRecord* r) const;

  disk::SectorDevice& device_;
  uint32_t ss_;
  uint64_t range_start_;
  uint16_t drive_;
  core::CFoundFileCatalog& catalog_;

  std::vector<uint64_t> sectors_;                // directory sectors met, ascending
  std::vector<uint8_t> cached_;                  // their bytes, when CacheDirectorySectors
  std::vector<bool> cached_ok_;                  // read them (parallel to sectors_)
  std::vector<bool> claimed_;                    // parallel to sectors_
  std::unordered_map<uint64_t, uint32_t> dots_;  // lba of a "." sector → the cluster it names
  std::vector<std::pair<uint64_t, uint32_t>> dot_list_;  // the same, ascending
  std::vector<uint64_t> boots_;
  std::vector<Layout> layouts_;
  std::vector<Folder> folders_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> folder_at_;  // (layout, cluster) → index
  std::unordered_map<uint32_t, uint32_t> by_id_;                 // id → index
  uint32_t next_id_ = kFirstFreshId;
  std::vector<uint8_t> sector_;
  std::map<uint32_t, std::vector<uint32_t>> starts_;  // layout → first clusters, ascending
  // The clusters not yet placed, by index in sectors_: how each ends (open ones only), filed
  // under what a cluster going on from it shows first: the next piece of a cut long name
  // (checksum and sequence), a deleted piece's checksum, where its last file's data ends,
  // the number its last short name holds. pending_plain_: open, with no cut name.
  std::unordered_map<size_t, Tail> pending_;
  PendingIndex pending_by_cut_, pending_by_deleted_, pending_by_file_end_, pending_by_number_,
      pending_by_family_;
  size_t pending_plain_ = 0;
  // Per layout, the folders whose last sector ended without an end marker: (end, index).
  std::map<uint32_t, std::set<std::pair<uint64_t, uint32_t>>> open_;
};

void FatRebuild::Run(std::vector<core::MetSector> met) {
  std::sort(met.begin(), met.end(),
            [](const core::MetSector& a, const core::MetSector& b) { return a.lba < b.lba; });
  met.erase(std::unique(
                met.begin(), met.end(),
                [](const core::MetSector& a, const core::MetSector& b) { return a.lba == b.lba; }),
            met.end());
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
    const uint64_t length = layout.root_cluster >= 2 ? layout.sectors_per_cluster : layout.root_sectors;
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
      if (!claimed_[i] && !PlaceCluster(i, layout, /*last_try=*/false)) left.emplace_back(i, layout);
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

void FatRebuild::NotePending(size_t index, uint32_t layout) {
  const uint64_t lba = sectors_[index];
  const size_t n = RunLength(index, lba, ToClusterEnd(layouts_[layout], lba));
  if (n == 0) return;
  Tail tail;
  ReadRun(lba, n, layout, &tail);
  if (!tail.open) return;
  if (tail.cut_checksum >= 0) {
    pending_by_cut_[uint64_t(tail.cut_checksum) << 8 | uint64_t(tail.cut_sequence)].push_back(index);
  } else {
    ++pending_plain_;
  }
  if (tail.deleted_checksum >= 0) pending_by_deleted_[tail.deleted_checksum].push_back(index);
  if (tail.last_file_end != 0) pending_by_file_end_[tail.last_file_end].push_back(index);
  if (!tail.family.empty()) {
    pending_by_number_[tail.number].push_back(index);
    pending_by_family_[std::hash<std::string>{}(tail.family)].push_back(index);
  }
  pending_.emplace(index, std::move(tail));
}

void FatRebuild::AddPendingFits(PendingIndex& by, uint64_t key, size_t self,
                                const std::function<bool(const Tail&)>& fits_it,
                                std::vector<Fit>* fits) {
  auto found = by.find(key);
  if (found == by.end()) return;
  std::vector<size_t>& filed = found->second;
  // Clusters placed since are dropped as they are met. Bounded for crafted input (thousands of
  // clusters ending alike): past kMostFits, or past many looked at, the answer is "several"
  // whichever they are.
  size_t looked = 0, added = 0;
  for (size_t k = 0; k < filed.size();) {
    if (claimed_[filed[k]]) {
      filed[k] = filed.back();
      filed.pop_back();
      continue;
    }
    if (added > kMostFits || ++looked > 64 * kMostFits) {
      fits->push_back(Fit{&kSeveralEnds, -1});
      return;
    }
    if (filed[k] != self) {
      const Tail& t = pending_.at(filed[k]);
      if (fits_it(t)) {
        fits->push_back(Fit{&t, -1});
        ++added;
      }
    }
    ++k;
  }
}

bool FatRebuild::PlaceCluster(size_t index, uint32_t layout, bool last_try) {
  const uint64_t lba = sectors_[index];
  const Layout& l = layouts_[layout];
  const uint32_t cluster = static_cast<uint32_t>(
      std::min<uint64_t>((lba - l.data_lba) / l.sectors_per_cluster + 2, UINT32_MAX));
  int64_t f = FolderAt(layout, cluster);
  uint32_t evidence = 0;
  if (f < 0) {
    f = EvidentOwner(layout, index, last_try, &evidence);
    if (f >= 0) folders_[f].joined |= evidence;
  }
  if (f < 0) {
    if (!last_try) return false;
    // Nothing proves whose cluster it is: it is a folder of its own, LostFolder<cluster>.
    f = AddFolder(layout, cluster);
    folders_[f].lba = lba;
  }
  ClaimRun(&folders_[f], lba, ToClusterEnd(l, lba));
  return true;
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
  const int rc = disk::ReadSectors(n - *got, device_, out + size_t{*got} * ss_, lba + *got, ss_,
                                   &more);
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

int64_t FatRebuild::DotDotOf(const Folder& f) {
  uint32_t got = 0;
  sector_.resize(ss_);
  if (!f.has_dot || ReadDirectorySectors(1, sector_.data(), f.lba, &got) != kOk ||
      got != 1) {
    return -1;
  }
  return EntryCluster32(sector_.data() + kEntrySize);
}

// The rule. A folder's first cluster opens with its "." and ".." entries; when the folder grows,
// it goes on in whatever cluster was free then, which on a used card lies anywhere, often right
// after another folder's. So a directory cluster that no "." entry opens is joined to a folder
// only where the disk proves which (the surviving FAT's chain has been followed before this):
// 1. The subfolders it lists: their own ".." entries name their parent. All of them must name
//    the same folder (0: the root).
// 2. A long name cut at the end of a folder's last sector: the cluster opens with its next piece
//    (same checksum, sequence number one less), and no other open folder's cut name fits. A
//    deleted name keeps its pieces' checksum, not their numbers: a folder whose last sector
//    ends with a deleted piece, and the cluster opening with a deleted piece of the same
//    checksum, fit when no other open folder does.
// 3. It was written in a row with the folder: its own files (two at least) lie one after the
//    other, the first right where the data of the last file of the folder's last sector ends
//    (see below); or the folder is the only open folder (its last sector
//    is full, so it had to grow) that ends without a cut name and whose last entry was not
//    created after the cluster's first.
// 4. Numbered names: the cluster's first short name numbers on from the short name the folder's
//    last sector ends with ("~5" then "~6", the tail that keeps a short name unique in its
//    folder; "IMG_0012" then "IMG_0013", a camera's count), and from no other open folder's.
// Where two of these name different folders, or a rule names none or several, the cluster is a
// folder of its own (LostFolder<cluster>): a file shown in a wrong folder misleads more than one
// shown in a LostFolder.
int64_t FatRebuild::EvidentOwner(uint32_t layout, size_t self, bool last_try,
                                 uint32_t* evidence) {
  const uint64_t lba = sectors_[self];
  *evidence = 0;
  const Layout& l = layouts_[layout];
  const uint64_t length = ToClusterEnd(l, lba);
  std::vector<uint8_t> bytes(length * ss_);
  uint32_t got = 0;
  ReadDirectorySectors(static_cast<uint32_t>(length), bytes.data(), lba, &got);
  if (got == 0) return -1;
  bytes.resize(size_t{got} * ss_);

  int64_t by_subfolders = -1;
  bool subfolders_disagree = false;
  for (size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
    const uint8_t* e = bytes.data() + off;
    if (e[0] == 0) break;
    if (IsDeletedEntry(e) || IsLongNameEntry(e) || e[0] == '.' ||
        (EntryAttributes(e) & (kAttrDirectory | kAttrVolumeLabel)) != kAttrDirectory) {
      continue;
    }
    const int64_t sub = FolderAt(layout, EntryCluster32(e));
    if (sub < 0 || !folders_[sub].has_dot) continue;
    const int64_t parent_cluster = DotDotOf(folders_[sub]);
    if (parent_cluster < 0) continue;
    int64_t parent = FolderAt(layout, static_cast<uint32_t>(parent_cluster));
    if (parent_cluster == 0 && parent < 0) {
      parent = AddFolder(layout, 0);
      folders_[parent].root = true;
      folders_[parent].lba = lba;
    }
    if (parent < 0 || (parent_cluster != 0 && !folders_[parent].has_dot)) continue;
    if (by_subfolders >= 0 && by_subfolders != parent) subfolders_disagree = true;
    by_subfolders = parent;
  }
  if (subfolders_disagree) return -1;

  const uint8_t* first = bytes.data();
  const bool piece = IsLongNameEntry(first) && !IsDeletedEntry(first) && !(first[0] & 0x40);
  // A short entry first: it may end a long name whose last piece ended the folder's last sector.
  const bool ends_name = !IsLongNameEntry(first) && !IsDeletedEntry(first) && first[0] != '.';
  // Rule 3: the cluster written in a row with the folder's files. The files the cluster lists
  // (two at least) lie one after the other, and the first begins right where the data of the
  // last file the folder's last sector lists ends: the folder's files were written one after
  // the other across its growth, and nothing else was written meanwhile. Where folders were
  // written in turn, the cluster's files do not lie in a row (the other folders' files lie
  // between them), and the rule does not apply.
  const uint64_t cluster_bytes = uint64_t{l.sectors_per_cluster} * ss_;
  const bool at_cluster_start = lba >= l.data_lba && (lba - l.data_lba) % l.sectors_per_cluster == 0;
  bool files_in_a_row = false;
  uint64_t first_start = 0;  // where the data of the cluster's first file begins
  if (at_cluster_start) {
    uint64_t expected_start = 0;
    int files = 0;
    files_in_a_row = true;
    for (size_t off = 0; off + kEntrySize <= bytes.size() && files < 3; off += kEntrySize) {
      const uint8_t* e = bytes.data() + off;
      if (e[0] == 0) break;
      if (IsLongNameEntry(e) || (EntryAttributes(e) & (kAttrDirectory | kAttrVolumeLabel)) ||
          EntrySize(e) == 0 || EntryCluster32(e) < 2) {
        continue;
      }
      if (files == 0) first_start = EntryCluster32(e);
      if (files > 0 && EntryCluster32(e) != expected_start) files_in_a_row = false;
      expected_start = EntryCluster32(e) + (EntrySize(e) + cluster_bytes - 1) / cluster_bytes;
      ++files;
    }
    files_in_a_row = files_in_a_row && files >= 2;
  }
  // The cluster's first short entry, where the cluster opens a name of its own (or a deleted
  // one, whose pieces may go on from a folder's last sector: see below).
  const uint8_t* first_short = nullptr;
  if (!piece) {
    for (size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
      const uint8_t* e = bytes.data() + off;
      if (e[0] == 0) break;
      if (IsLongNameEntry(e)) continue;
      if (e[0] != '.' && !(EntryAttributes(e) & kAttrVolumeLabel)) first_short = e;
      break;
    }
  }
  const bool deleted_piece = IsLongNameEntry(first) && IsDeletedEntry(first);
  // The long name of the cluster's first file, as far as the cluster holds it (where the name
  // began in the folder's last sector, its first words).
  std::string first_name;
  {
    LongNameAccumulator name;
    for (size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
      const uint8_t* e = bytes.data() + off;
      if (e[0] == 0) break;
      if (!IsLongNameEntry(e)) {
        first_name = name.TakeFor(e);
        break;
      }
      name.Add(e);
    }
  }
  // What the cluster may go on from: the end of a folder placed so far, or of a cluster not
  // placed yet (a folder's earlier cluster may lie further up). Only a folder that fits where
  // no unplaced cluster does is evidence; one that fits with an unplaced cluster is tried
  // again once that cluster is placed.
  std::vector<Fit> names_fit, deleted_fit, numbers_fit, in_row_fit, open_fit;
  uint64_t first_created = 0;
  for (size_t off = 0; off + kEntrySize <= bytes.size(); off += kEntrySize) {
    const uint8_t* e = bytes.data() + off;
    if (e[0] == 0) break;
    if (!IsLongNameEntry(e)) {
      first_created = CreationStamp(e);
      break;
    }
  }
  const int ends_checksum = ends_name ? ShortNameChecksum(first) : -1;
  NumberedBase first_number;
  const bool numbered = first_short != nullptr && SplitNumberedBase(first_short, &first_number) &&
                        first_number.number > 0;
  const auto name_goes_on = [&](const Tail& t) {
    return piece ? t.cut_checksum == first[13] && t.cut_sequence == (first[0] & 0x1F) + 1
                 : t.cut_checksum >= 0 && t.cut_checksum == ends_checksum && t.cut_sequence == 1;
  };
  const auto plain = [&](const Tail& t) {
    return !piece && t.cut_checksum < 0 && t.last_created <= first_created;
  };
  // Long names with other words ("Album one file 0229", "Album two file 0230") are not of one
  // folder's numbering, though their short names ("ALBUM~14") may be.
  const auto same_words = [&](const Tail& t) {
    return first_name.empty() || t.last_name.empty() || NameDistance(t.last_name, first_name) >= 0;
  };
  const auto number_goes_on = [&](const Tail& t) {
    return numbered && t.has_short && t.number + 1 == first_number.number && plain(t) &&
           NameContinues(t.last_short.data(), first_short) && same_words(t);
  };
  const std::string family = numbered ? NumberFamily(first_short) : std::string();
  // An open end of the family with a lower number and the same words: it could be where the
  // cluster goes on from.
  const auto same_family = [&](const Tail& t) {
    return !family.empty() && t.has_short && t.number < first_number.number &&
           t.family == family && plain(t) && same_words(t);
  };
  std::vector<Fit> family_ends;
  const auto in_row = [&](const Tail& t) {
    return files_in_a_row && plain(t) && t.last_file_end == first_start;
  };
  auto open = open_.find(layout);
  if (open != open_.end()) {
    // Bounded for crafted input: with more open folders than this, nothing is unique anyway.
    constexpr size_t kMostOpen = 1024;
    if (open->second.size() > kMostOpen) {
      if (by_subfolders >= 0) *evidence = kJoinedBySubfolders;
      return by_subfolders;
    }
    for (const auto& [end, index] : open->second) {
      const Tail& t = folders_[index].tail;
      const Fit fit{&t, index};
      if (name_goes_on(t)) names_fit.push_back(fit);
      if (deleted_piece && t.deleted_checksum == first[13]) deleted_fit.push_back(fit);
      if (number_goes_on(t)) numbers_fit.push_back(fit);
      if (same_family(t)) family_ends.push_back(fit);
      if (in_row(t)) in_row_fit.push_back(fit);
      if (plain(t)) open_fit.push_back(fit);
    }
  }
  if (piece || ends_name) {
    const uint64_t key = piece ? uint64_t{first[13]} << 8 | uint64_t((first[0] & 0x1F) + 1)
                               : uint64_t(ends_checksum) << 8 | 1;
    AddPendingFits(pending_by_cut_, key, self, name_goes_on, &names_fit);
  }
  if (deleted_piece) {
    AddPendingFits(pending_by_deleted_, first[13], self, [](const Tail&) { return true; },
                   &deleted_fit);
  }
  if (numbered) {
    AddPendingFits(pending_by_number_, first_number.number - 1, self, number_goes_on,
                   &numbers_fit);
    AddPendingFits(pending_by_family_, std::hash<std::string>{}(family), self, same_family,
                   &family_ends);
  }
  // Numbers tell whose cluster it is only where a folder numbers its files in the order it
  // gets them: every open end of the family with a lower number numbers on into the cluster.
  // Where some do not (names numbered in another order, or a family many folders share), they
  // say nothing.
  if (numbers_fit.size() != family_ends.size()) numbers_fit.clear();
  if (files_in_a_row) AddPendingFits(pending_by_file_end_, first_start, self, in_row, &in_row_fit);
  auto self_pending = pending_.find(self);
  const bool self_plain = self_pending != pending_.end() && self_pending->second.open &&
                          self_pending->second.cut_checksum < 0;
  const bool others_pending_open = pending_plain_ > (self_plain ? 1u : 0u);

  // Where several fit, the one written in a row with the cluster, else the one whose last long
  // name reads most like the cluster's first is the one: the same words, and fewer of the numbers in them differ than for any other
  // ("Album one file 0229" goes on from the folder whose last file is "Album one file 0210",
  // not from the one ending with "Album two file 0211"; "Year 2016 file 0201" from the one
  // ending with "Year 2016 file 0182", not "Year 2017 file 0183"). The folder that is the one;
  // -1 when none is nearest, or the nearest is a cluster not placed yet.
  const auto narrow = [&](const std::vector<Fit>& fits) -> int64_t {
    if (fits.size() == 1) return fits[0].folder;
    for (const Fit& fit : fits) {
      if (fit.tail == &kSeveralEnds) return -1;
    }
    // First, the one whose last file's data ends where the cluster's first file's begins, where
    // the cluster's own files lie in a row (folders written in turn interleave their files, and
    // the folder written just before ends where the cluster's first file begins).
    if (files_in_a_row) {
      const Fit* row = nullptr;
      size_t rows = 0;
      for (const Fit& fit : fits) {
        if (fit.tail->last_file_end == first_start) {
          row = &fit;
          ++rows;
        }
      }
      if (rows == 1) return row->folder;
    }
    int64_t nearest = -1;
    int best = -1;
    bool tie = false;
    for (const Fit& fit : fits) {
      const int d = NameDistance(fit.tail->last_name, first_name);
      if (d < 0) continue;
      if (best < 0 || d < best) {
        best = d;
        nearest = fit.folder;
        tie = false;
      } else if (d == best) {
        tie = true;
      }
    }
    return tie ? -1 : nearest;
  };
  int64_t by_place = -1;
  uint32_t place_evidence = 0;
  if (!names_fit.empty() || piece) {
    by_place = narrow(names_fit);
    place_evidence = kJoinedByLongName;
  } else {
    // Written in a row is the data's own word; a deleted name's checksum and a number are the
    // names', and where they fit several with nothing to tell them apart, either could be
    // the one.
    // A rule that fits only clusters not placed yet, or several, names none, and no weaker
    // rule may name one then.
    const int64_t by_row = in_row_fit.size() == 1 ? in_row_fit[0].folder : -1;
    if (!in_row_fit.empty() && by_row < 0) return -1;
    const int64_t by_deleted_name = deleted_fit.size() == 1 ? deleted_fit[0].folder : -1;
    // The data's own word outweighs the names'.
    const int64_t by_number = by_row >= 0 ? -1 : narrow(numbers_fit);
    if (by_row < 0 && ((deleted_fit.size() > 1 || (!deleted_fit.empty() && by_deleted_name < 0)) ||
                       (!numbers_fit.empty() && by_number < 0))) {
      return -1;
    }
    // Each rule names one folder or none. Two that name different folders leave the cluster
    // unjoined.
    const std::pair<int64_t, uint32_t> found[] = {
        {by_deleted_name, kJoinedByLongName},
        {by_row, kJoinedInARow},
        {by_number, kJoinedByNumberedName},
        {open_fit.size() == 1 && last_try && !others_pending_open ? open_fit[0].folder : -1,
         kJoinedAsOnlyOpen}};
    for (const auto& [index, bit] : found) {
      if (index < 0) continue;
      if (by_place >= 0 && by_place != index) return -1;
      if (by_place < 0) place_evidence = bit;
      by_place = index;
    }
  }
  if (by_subfolders >= 0 && by_place >= 0 && by_subfolders != by_place) return -1;
  if (by_subfolders >= 0) *evidence |= kJoinedBySubfolders;
  if (by_place >= 0) *evidence |= place_evidence;
  return by_subfolders >= 0 ? by_subfolders : by_place;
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
          const bool agrees = !c.has_dot || c.dotdot == folders_[i].cluster ||
                              (c.dotdot == 0 && folders_[i].root);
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

}  // namespace

CProfessionalFatRecovery::CProfessionalFatRecovery() : CMetScanEngine(core::kEngineDeepFat) {}

int CProfessionalFatRecovery::BeginDeepScan(const std::string& saved_name) {
  return BeginMetScan("Pro_Fat_", saved_name);
}

void CProfessionalFatRecovery::NoteDirectorySector(const uint8_t* sector, uint64_t lba,
                                                   bool dot_pair) {
  met().Add({lba, dot_pair ? EntryCluster32(sector) : 0, 0, dot_pair ? kMetDot : kMetDirectory});
}

void CProfessionalFatRecovery::NoteBootSector(uint64_t lba) { met().Add({lba, 0, 0, kMetBoot}); }

int CProfessionalFatRecovery::FinishDeepScan() {
  if (catalog() == nullptr) return SaveProgress();
  int rc = StartRebuild();
  if (rc != kOk) return rc;
  if (!is_open()) return kOk;
  FatRebuild rebuild(device(), range_start(), drive(), *catalog());
  try {
    rebuild.Run(met().entries());
  } catch (const std::exception&) {
    // What was written before the failure stays; the scan's other finds are unaffected.
  }
  return catalog()->Flush();
}

std::vector<std::string> JoinEvidence(uint32_t reserved10) {
  std::vector<std::string> names;
  for (const auto& [bit, name] : {std::pair{kJoinedByOldFat, "old FAT"},
                                  std::pair{kJoinedBySubfolders, "subfolders"},
                                  std::pair{kJoinedByLongName, "long name"},
                                  std::pair{kJoinedAsOnlyOpen, "only open folder"},
                                  std::pair{kJoinedInARow, "written in a row"},
                                  std::pair{kJoinedByNumberedName, "numbered names"}}) {
    if (reserved10 & bit) names.emplace_back(name);
  }
  return names;
}

int CProfessionalFatRecovery::OpenData(const core::FoundFileRecord& record,
                                       std::unique_ptr<core::FileDataSource>* out) {
  if (!is_open()) return kErrInvalidParameter;
  const uint32_t ss = device().sector_size == 0 ? 512 : device().sector_size;
  if (record.Size == 0) {
    *out = std::make_unique<core::MemoryDataSource>(std::vector<uint8_t>());
    return kOk;
  }
  if (record.OwnId < 2 || record.ClusterSize < ss || record.ClusterSize % ss != 0) {
    return kErrInvalidParameter;
  }
  const uint64_t per_cluster = record.ClusterSize / ss;
  const uint64_t data_lba = record.PartitionLba + record.Aux;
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

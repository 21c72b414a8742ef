// The folder rebuild's own parts, shared by folder_rebuild.cpp (layouts, claiming, naming, the
// catalogue) and folder_evidence.cpp (the rule that joins a folder's later clusters to it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/found_file_catalog.h"
#include "core/met_sector_log.h"
#include "disk/little_endian.h"
#include "disk/sector_device.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fat/long_name.h"
#include "fat/name_sequence.h"
#include "platform/error_codes.h"

namespace korvalin::fat::rebuild {

// The top of every rebuilt tree.
inline constexpr uint32_t kRootId = 0;
// Folder ids of every layout but the main one are handed out from here.
inline constexpr uint32_t kFirstFreshId = 0x80000000u;
// A folder holds at most 65536 entries: 2 MiB, 4096 sectors of 512 bytes.
inline constexpr uint64_t kMaxFolderBytes = 65536 * kEntrySize;
// Layouts tried, and pairs of "." sectors each one is paired with.
inline constexpr size_t kMaxLayouts = 16;
inline constexpr size_t kPairsPerDot = 4;
inline constexpr uint32_t kMaxFolderDepth = 4096;
// The longest fixed root folder of FAT12/16 looked for between the FATs and the clusters
// (4,096 entries).
inline constexpr uint64_t kMaxRootSectors = 256;
// The most unplaced clusters weighed against each other for one cluster: beyond, no rule
// singles one out.
inline constexpr size_t kMostFits = 64;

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
inline uint64_t CreationStamp(const uint8_t* e) {
  return (uint64_t{le16(e, 16)} << 24) | (uint64_t{le16(e, 14)} << 8) | e[13];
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
extern const Tail kSeveralEnds;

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

}  // namespace korvalin::fat::rebuild

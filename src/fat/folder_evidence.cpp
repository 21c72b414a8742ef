#include <algorithm>

#include "fat/folder_rebuild.h"
#include "fat/folder_rebuild_parts.h"

namespace korvalin::fat::rebuild {

const Tail kSeveralEnds;

void FatRebuild::NotePending(size_t index, uint32_t layout) {
  const uint64_t lba = sectors_[index];
  const size_t n = RunLength(index, lba, ToClusterEnd(layouts_[layout], lba));
  if (n == 0) return;
  Tail tail;
  ReadRun(lba, n, layout, &tail);
  if (!tail.open) return;
  if (tail.cut_checksum >= 0) {
    pending_by_cut_[uint64_t(tail.cut_checksum) << 8 | uint64_t(tail.cut_sequence)].push_back(
        index);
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

int64_t FatRebuild::DotDotOf(const Folder& f) {
  uint32_t got = 0;
  sector_.resize(ss_);
  if (!f.has_dot || ReadDirectorySectors(1, sector_.data(), f.lba, &got) != kOk || got != 1) {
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
int64_t FatRebuild::EvidentOwner(uint32_t layout, size_t self, bool last_try, uint32_t* evidence) {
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
  const bool at_cluster_start =
      lba >= l.data_lba && (lba - l.data_lba) % l.sectors_per_cluster == 0;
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
    return !family.empty() && t.has_short && t.number < first_number.number && t.family == family &&
           plain(t) && same_words(t);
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
    AddPendingFits(
        pending_by_deleted_, first[13], self, [](const Tail&) { return true; }, &deleted_fit);
  }
  if (numbered) {
    AddPendingFits(pending_by_number_, first_number.number - 1, self, number_goes_on, &numbers_fit);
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
  // name reads most like the cluster's first is the one: the same words, and fewer of the numbers
  // in them differ than for any other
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

}  // namespace korvalin::fat::rebuild

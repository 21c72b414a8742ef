// The catalogue side of the formatted and deep modes' engine: what its engines found, listed
// and counted once (a file found by name is not listed again as carved, nor a record of the
// quick engine again as found by the deep ones), and each record's calls routed to the engine
// that made it.
#include "combined/professional_recovery.h"

#include <algorithm>

#include "combined/volume_extent.h"
#include "core/categories.h"
#include "platform/error_codes.h"

namespace korvalin::combined {

namespace {

// Files first, then folders, by name without regard to case.
void SortListing(core::RecordList* list) {
  std::stable_sort(list->begin(), list->end(),
                   [](const core::FoundFileRecord& a, const core::FoundFileRecord& b) {
                     if (a.IsDirectory != b.IsDirectory) return a.IsDirectory < b.IsDirectory;
                     return core::NameLessNoCase(core::RecordName(a), core::RecordName(b));
                   });
}

}  // namespace

core::IFileRecoveryParse* CProfessionalRecovery::Route(const core::FoundFileRecord& record) {
  switch (record.Engine) {
    case core::kEngineQuickNtfs:
    case core::kEngineQuickFat:
      return quick_.get();
    case core::kEngineDeepNtfs:
      return &ntfs_;
    case core::kEngineDeepFat:
      return &fat_;
    case core::kEngineCarving:
      return &carving_;
    default:
      return nullptr;
  }
}

int CProfessionalRecovery::ListChildren(const core::FoundFileRecord* parent, uint32_t depth,
                                        core::RecordList* out) {
  if (parent != nullptr) {
    core::IFileRecoveryParse* engine = Route(*parent);
    if (engine == &ntfs_ || engine == &fat_) {
      AppendFiltered(*engine, parent, depth, out);
      return kOk;
    }
    return engine != nullptr && engine != &carving_ ? engine->ListChildren(parent, depth, out)
                                                    : kOk;
  }
  if (depth != 0) return kErrInvalidParameter;
  if (quick_) quick_->ListChildren(nullptr, 0, out);
  AppendDeepListing(out);
  core::RecordList carved;
  carving_.ListChildren(nullptr, 0, &carved);
  for (const core::FoundFileRecord& r : carved) {
    if (!FoundByName(r)) out->push_back(r);
  }
  if (out->size() > 1) SortListing(out);
  return kOk;
}

int CProfessionalRecovery::CountFiles(const core::FoundFileRecord* dir, uint32_t depth,
                                      uint32_t* count) {
  *count = 0;
  if (dir != nullptr) {
    core::IFileRecoveryParse* engine = Route(*dir);
    return engine != nullptr ? engine->CountFiles(dir, depth, count) : kOk;
  }
  if (depth != 0) return kErrInvalidParameter;
  uint32_t part = 0;
  uint32_t quick_count = 0;
  if (quick_ && quick_->CountFiles(nullptr, 0, &quick_count) == kOk) *count += quick_count;
  for (core::IFileRecoveryParse* deep_engine : {static_cast<core::IFileRecoveryParse*>(&fat_),
                                                static_cast<core::IFileRecoveryParse*>(&ntfs_)}) {
    if (deep_engine->CountFiles(nullptr, 0, &part) != kOk) continue;
    // What the quick engine lists too is counted once (where it listed nothing, nothing is).
    if (quick_count > 0) {
      core::RecordList deep;
      deep_engine->CollectByType(core::AllTypesText(), &deep);
      for (const core::FoundFileRecord& r : deep) part -= RepeatsQuickRecord(r) && part > 0 ? 1 : 0;
    }
    *count += part;
  }
  core::RecordList carved;
  carving_.ListChildren(nullptr, 0, &carved);
  for (const core::FoundFileRecord& r : carved) *count += FoundByName(r) ? 0 : 1;
  return kOk;
}

uint64_t CProfessionalRecovery::GetFoundCount() {
  // Once a scan has ended, the count is the listing's; while it runs, the engines' own.
  if (listed_files_ != UINT64_MAX) return listed_files_;
  return (quick_ ? quick_->GetFoundCount() : 0) + fat_.GetFoundCount() + ntfs_.GetFoundCount() +
         carving_.GetFoundCount();
}

int CProfessionalRecovery::GetFullPath(const core::FoundFileRecord& record, std::string* path) {
  core::IFileRecoveryParse* engine = Route(record);
  if (engine == nullptr) {
    path->clear();
    return kOk;
  }
  return engine->GetFullPath(record, path);
}

int CProfessionalRecovery::Recover(const core::FoundFileRecord* record,
                                   const std::filesystem::path& destination, int base_depth) {
  if (record == nullptr) return kErrInvalidParameter;
  core::IFileRecoveryParse* engine = Route(*record);
  if (engine == nullptr) return kOk;
  // Copies report through this engine's callback.
  engine->SetCallbacks(scan_fn_, recover_fn_, user_, kDeepShare);
  return engine->Recover(record, destination, base_depth);
}

int CProfessionalRecovery::WriteFileTo(const core::FoundFileRecord& record, int out) {
  core::IFileRecoveryParse* engine = Route(record);
  if (engine == nullptr) return kErrInvalidParameter;
  engine->SetCallbacks(scan_fn_, recover_fn_, user_, kDeepShare);
  return engine->WriteFileTo(record, out);
}

int CProfessionalRecovery::Preview(const core::FoundFileRecord* record,
                                   std::filesystem::path* preview_path, uint8_t* buffer,
                                   uint32_t* length, core::PreviewProgressFn progress, void* user) {
  if (record == nullptr) return kErrInvalidParameter;
  core::IFileRecoveryParse* engine = Route(*record);
  if (engine == nullptr) return kOk;
  return engine->Preview(record, preview_path, buffer, length, progress, user);
}


int CProfessionalRecovery::SetCollectCallback(core::CollectProgressFn fn, void* user) {
  collect_fn_ = fn;
  collect_user_ = user;
  if (quick_) quick_->SetCollectCallback(fn, user);
  fat_.SetCollectCallback(fn, user);
  ntfs_.SetCollectCallback(fn, user);
  carving_.SetCollectCallback(fn, user);
  return kOk;
}

const std::unordered_map<uint64_t, CProfessionalRecovery::NamedStart>&
CProfessionalRecovery::NamedStarts() {
  if (named_starts_ready_) return named_starts_;
  named_starts_ready_ = true;
  // Every file the quick and deep NTFS engines found, of every category and of none.
  core::RecordList by_name;
  if (quick_) quick_->CollectByType(core::AllTypesText(), &by_name);
  fat_.CollectByType(core::AllTypesText(), &by_name);
  ntfs_.CollectByType(core::AllTypesText(), &by_name);
  for (const core::FoundFileRecord& r : by_name) {
    if (r.IsDirectory || r.Size == 0) continue;
    uint64_t first_sector = 0;
    if (!FirstDataSector(device_, r, sector_size_, &first_sector)) first_sector = 0;
    if (first_sector != 0) {
      named_starts_[first_sector] = {core::AsciiLower(core::NameExtension(core::RecordName(r))),
                                     r.Size};
    }
  }
  return named_starts_;
}

bool CProfessionalRecovery::FoundByName(const core::FoundFileRecord& carved) {
  if (carved.Engine != core::kEngineCarving) return false;
  const auto& starts = NamedStarts();
  auto it = starts.find(uint64_t{carved.MetaLba});
  if (it == starts.end()) return false;
  // The same type at the same sector is the same file found again (a camera's .thm thumbnail
  // is a JPEG).
  const NamedStart& named = it->second;
  std::string ext = core::AsciiLower(core::NameExtension(core::RecordName(carved)));
  if (named.extension == ext || (named.extension == "thm" && ext == "jpg")) return true;
  // A file renamed to an extension that names no type carving knows ("holiday.dat", a JPEG
  // saved as ".jpeg"): the carved file is that file again when it lies within it.
  if (filetype::FindRowByExtension(named.extension) == nullptr) return carved.Size <= named.size;
  // Renamed to another known type: only the same length says it is the same file; a shorter
  // carved file may be a newer file written over the named one's first clusters.
  return carved.Size == named.size;
}

int CProfessionalRecovery::CollectByType(const std::string& types, core::RecordList* out) {
  if (quick_) {
    int rc = quick_->CollectByType(types, out);
    if (rc == kCancelled) return rc;
  }
  for (core::IFileRecoveryParse* deep_engine : {static_cast<core::IFileRecoveryParse*>(&fat_),
                                                static_cast<core::IFileRecoveryParse*>(&ntfs_)}) {
    core::RecordList deep;
    int deep_rc = deep_engine->CollectByType(types, &deep);
    if (deep_rc == kCancelled) return deep_rc;
    for (const core::FoundFileRecord& r : deep) {
      if (!RepeatsQuickRecord(r)) out->push_back(r);
    }
  }
  core::RecordList carved;
  int rc = carving_.CollectByType(types, &carved);
  if (rc == kCancelled) return rc;
  for (const core::FoundFileRecord& r : carved) {
    if (!FoundByName(r)) out->push_back(r);
  }
  if (out->size() > 1) SortListing(out);
  return kOk;
}

bool CProfessionalRecovery::RepeatsQuickRecord(const core::FoundFileRecord& record) {
  if ((record.Engine != core::kEngineDeepNtfs && record.Engine != core::kEngineDeepFat) ||
      !quick_) {
    return false;
  }
  if (!quick_sectors_ready_) {
    quick_sectors_ready_ = true;
    quick_record_sectors_.clear();
    quick_fat_files_.clear();
    quick_fat_folders_.clear();
    // Everything the quick engine lists, folders included (its tree is small: what it found
    // and the folders on their paths).
    std::vector<std::pair<core::FoundFileRecord, uint32_t>> todo;
    core::RecordList level;
    quick_->ListChildren(nullptr, 0, &level);
    for (const auto& r : level) todo.emplace_back(r, 1);
    for (size_t k = 0; k < todo.size() && k < (size_t{1} << 24); ++k) {
      const core::FoundFileRecord r = todo[k].first;
      const uint32_t depth = todo[k].second;
      if (r.Engine == core::kEngineQuickNtfs && !r.IsDirectory && r.MetaLba != 0) {
        quick_record_sectors_.insert(uint64_t{r.MetaLba});
      } else if (r.Engine == core::kEngineQuickFat && !r.IsDirectory) {
        quick_fat_files_.insert(r.MetaLba * 0x9E3779B97F4A7C15ull ^ r.OwnId);
      } else if (r.Engine == core::kEngineQuickFat && r.OwnId >= 2 &&
                 r.ClusterSize >= sector_size_) {
        quick_fat_folders_.insert(r.PartitionLba + r.Aux +
                                  uint64_t{r.ClusterSize / sector_size_} * (r.OwnId - 2));
      }
      if (r.IsDirectory && depth < 4096) {
        level.clear();
        quick_->ListChildren(&r, depth, &level);
        for (const auto& c : level) todo.emplace_back(c, depth + 1);
      }
    }
  }
  if (record.Engine == core::kEngineDeepNtfs) {
    return !record.IsDirectory && quick_record_sectors_.count(uint64_t{record.MetaLba}) != 0;
  }
  // A folder the quick engine walked, found again from its own sectors, and its files.
  if (record.IsDirectory) return quick_fat_folders_.count(uint64_t{record.MetaLba}) != 0;
  return quick_fat_files_.count(record.MetaLba * 0x9E3779B97F4A7C15ull ^ record.OwnId) != 0;
}

void CProfessionalRecovery::AppendFiltered(core::IFileRecoveryParse& engine,
                                           const core::FoundFileRecord* parent, uint32_t depth,
                                           core::RecordList* out) {
  core::RecordList found;
  engine.ListChildren(parent, depth, &found);
  for (const core::FoundFileRecord& r : found) {
    if (!RepeatsQuickRecord(r)) out->push_back(r);
  }
}

void CProfessionalRecovery::AppendDeepListing(core::RecordList* out) {
  AppendFiltered(fat_, nullptr, 0, out);
  AppendFiltered(ntfs_, nullptr, 0, out);
}

}  // namespace korvalin::combined

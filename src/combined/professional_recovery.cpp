#include "combined/professional_recovery.h"

#include <algorithm>
#include <cstring>

#include "combined/file_systems.h"
#include "combined/read_ahead.h"
#include "combined/volume_extent.h"
#include "core/categories.h"
#include "disk/little_endian.h"
#include "fat/boot_check.h"
#include "fat/boot_sector.h"
#include "fat/directory_entry.h"
#include "filetype/identify.h"
#include "filetype/signature_table.h"
#include "ntfs/boot_check.h"
#include "ntfs/boot_sector.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::combined {

namespace {

constexpr int kQuickShare = 9;
constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);
constexpr uint32_t kChunkBytes = 65536;
constexpr const char* kDeepNtfsPrefix = "Pro_Ntfs_";
constexpr const char* kDeepFatPrefix = "Pro_Fat_";

// An NTFS file record: "FILE", its used and allocated sizes fitting a record of `record` bytes,
// and the update sequence number repeated at the end of the first sector.
bool IsNtfsFileRecord(const uint8_t* s, uint32_t sector_size, uint32_t record) {
  return std::memcmp(s, "FILE", 4) == 0 && le32(s, 24) <= record && le32(s, 28) == record &&
         sector_size >= 512 && le16(s, 48) == le16(s, 510);
}

bool IsZeroSector(const uint8_t* s, uint32_t size) {
  static const std::vector<uint8_t> zeros(65536, 0);
  if (s[0] != 0 || s[size - 1] != 0) return false;  // most sectors end here
  return size <= zeros.size() && std::memcmp(s, zeros.data(), size) == 0;
}

}  // namespace

CProfessionalRecovery::CProfessionalRecovery() = default;

CProfessionalRecovery::~CProfessionalRecovery() { quick_.reset(); }

int CProfessionalRecovery::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  return OpenRange(image, 0, 0, drive);
}

int CProfessionalRecovery::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  std::filesystem::path path = platform::DiskDevicePath(disk);
  if (path.empty()) return open_result_ = kErrFileNotFound;
  int rc = OpenRange(path, start, count, drive);
  disk_ = disk;
  // A disk's saved scan is known by its number and range, not by the device node's path.
  if (rc == kOk) {
    continue_ =
        core::ScanLogStore::Instance().FindSavedScanForDisk(disk, start_, count_, path, &saved_);
  }
  return rc;
}

int CProfessionalRecovery::OpenRange(const std::filesystem::path& device, uint64_t start,
                                     uint64_t count, uint16_t drive) {
  if (open_) return kOk;
  int rc = disk::OpenDevicePath(device, &device_);
  if (rc != kOk) return open_result_ = rc;
  if (start >= device_.sector_count) return open_result_ = kErrInvalidParameter;
  if (count == 0 || count > device_.sector_count - start) count = device_.sector_count - start;
  path_ = device;
  start_ = start;
  count_ = count;
  drive_ = drive;
  sector_size_ = device_.sector_size;
  quick_ = core::OpenQuickEngine(device, /*whole_image=*/false, start, count, drive);
  CheckBootSector();
  ntfs_.OpenRange(device, start, count, drive);
  fat_.OpenRange(device, start, count, drive);
  saved_ = core::ScanEntry{};
  continue_ = core::ScanLogStore::Instance().FindSavedScanForImage(path_, &saved_, start_, count_);
  open_ = true;
  return open_result_ = kOk;
}

void CProfessionalRecovery::CheckBootSector() {
  claimed_end_ = 0;
  boot_note_.clear();
  std::vector<uint8_t> boot;
  if (core::ReadBootArea(device_, start_, &boot) != kOk) return;
  constexpr const char* kDisagrees = "The boot sector disagrees with what the disk shows: ";
  switch (core::ClassifyBootArea(boot.data())) {
    case core::BootClass::kFat: {
      // The quick FAT engine made the same choice when it opened (fat/fast_fat_recovery.cpp).
      const fat::FatBootChoice choice = fat::ChooseFatBootSector(device_, start_, boot);
      boot_note_ = choice.note;
      if (!choice.trusted) {
        // Neither copy can be trusted: the folders are placed by what they show, and every
        // sector of the range is searched.
        quick_.reset();
        boot_note_ += " The whole range was searched, and the folders placed by what they show.";
        return;
      }
      claimed_end_ = choice.check.claimed_sectors;
      if (choice.check.total_disputed) {
        if (!boot_note_.empty()) boot_note_ += " ";
        boot_note_ += kDisagrees + choice.check.disagreement +
                      "; the sectors after its end were searched as well.";
      }
      return;
    }
    case core::BootClass::kNtfs: {
      const ntfs::NtfsBootCheck check =
          ntfs::CheckNtfsBootSector(device_, start_, count_, boot.data());
      claimed_end_ = check.claimed_sectors;
      if (check.total_disputed) {
        // The NTFS engines read the volume with the backup's count (ntfs/volume.cpp).
        claimed_end_ = check.backup_claimed_sectors;
        boot_note_ = kDisagrees + check.disagreement + "; the backup's count was used.";
      }
      return;
    }
    default:
      return;
  }
}

int CProfessionalRecovery::SetCallbacks(core::ScanProgressFn scan, core::RecoverProgressFn recover,
                                        void* user, int) {
  scan_fn_ = scan;
  recover_fn_ = recover;
  user_ = user;
  if (quick_) quick_->SetCallbacks(scan, recover, user, kQuickShare);
  ntfs_.SetCallbacks(scan, recover, user, kDeepShare);
  fat_.SetCallbacks(scan, recover, user, kDeepShare);
  carving_.SetCallbacks(scan, recover, user, kDeepShare);
  return kOk;
}

std::vector<CProfessionalRecovery::Run> CProfessionalRecovery::PlanRuns() {
  std::vector<Run> runs;
  if (free_mode_) {
    uint64_t position = 0;
    // Each run begins at or after the previous one's end; anything else ends the walk, so that
    // an engine that reports nothing new cannot keep it going.
    while (position < count_) {
      uint64_t at = position;
      uint64_t length = 0;
      if (quick_->GetNextFreeRun(&at, &length) == 0 || length == 0 || at < position) break;
      length = std::min(length, count_ - std::min(at, count_));
      if (length == 0) break;
      runs.push_back({at, length});
      position = at + length;
    }
    if (runs.empty()) free_mode_ = false;
    // The quick engine knows the free clusters of the volume its boot sector describes; the
    // sectors of the range after that volume's end are all searched, whatever it says.
    if (free_mode_ && claimed_end_ != 0 && std::max(claimed_end_, position) < count_) {
      const uint64_t from = std::max(claimed_end_, position);
      runs.push_back({from, count_ - from});
    }
  }
  if (!free_mode_) runs.push_back({0, count_});
  return runs;
}

void CProfessionalRecovery::LoadKnownCarvings(uint64_t from_lba) {
  known_.clear();
  core::RecordList carved;
  carving_.ListChildren(nullptr, 0, &carved);
  carved_before_ = carved.size();
  for (const core::FoundFileRecord& r : carved) {
    const uint64_t lba = r.MetaLba;
    const uint64_t size = r.Size;
    const uint64_t end = lba + (size + sector_size_ - 1) / sector_size_;
    if (lba < from_lba) {
      // The files carved before the point the scan continues from cover what they covered.
      carving_.NoteCovered(end);
      continue;
    }
    filetype::TypeCode code = filetype::TypeCode::kNoMatch;
    if (const filetype::SignatureRow* row =
            filetype::FindRowByExtension(core::NameExtension(core::RecordName(r)))) {
      code = row->code;
    }
    uint64_t advance = filetype::ScanContinuesInside(code)
                           ? 1
                           : std::max<uint64_t>(1, (size + sector_size_ - 1) / sector_size_);
    known_[lba] = {advance, end};
  }
}

int CProfessionalRecovery::Scan(const std::string*) {
  if (!open_) return open_result_;
  finished_ = false;
  listed_files_ = UINT64_MAX;
  auto& store = core::ScanLogStore::Instance();
  const bool continuing = continue_;
  continue_ = false;
  if (!continuing) store.StartNewScanFolder();
  folder_ = store.CurrentScanFolder();
  // Two processes never write one saved scan, and `forget` leaves a running one alone.
  if (continuing && store.LockScanFolder(folder_) != kOk) return kErrSharingViolation;
  unreadable_ = 0;
  lost_at_ = kNotLost;
  quick_failure_ = kOk;
  named_starts_.clear();
  named_starts_ready_ = false;

  // Quick phase: the file system's own records, and which of its clusters are free.
  free_mode_ = false;
  if (quick_) {
    quick_->SetCallbacks(scan_fn_, nullptr, user_, kQuickShare);
    free_mode_ = quick_->LoadVolumeBitmap() == 0;
    std::string quick_name;
    if (continuing) store.FindCatalogueByPrefix("Fast_", &quick_name, folder_);
    int rc = quick_->Scan(quick_name.empty() ? nullptr : &quick_name);
    if (rc == kCancelled) {
      if (!continuing) store.GiveBackScanFolder();
      return rc;
    }
    if (rc != kOk) {
      // A file system too damaged for its own records (an MFT that cannot be read, a FAT
      // that describes no volume) is what the deep phase is for: it goes on over the whole
      // range, without the quick engine, and the note says so.
      quick_failure_ = rc;
      quick_.reset();
      free_mode_ = false;
    }
  }

  // Deep phase: the carving catalogue, new or reopened.
  std::string carving_name;
  if (continuing) store.FindCatalogueByPrefix(filetype::kCatalogPrefix, &carving_name, folder_);
  int rc;
  if (continuing && !carving_name.empty()) {
    rc = carving_.ReopenOnImage(sector_size_, carving_name, drive_, path_);
  } else {
    rc = carving_.OpenRange(path_, start_, count_, drive_);
  }
  carving_.SetCallbacks(scan_fn_, recover_fn_, user_, kDeepShare);
  filetype::CarvingContext& ctx = filetype::SharedCarvingContext();
  ctx.ts_ranges.Clear();
  ctx.directory_sector_test = fat::IsDirectorySector;
  if (rc != kOk) {
    if (!continuing) store.GiveBackScanFolder();
    return rc;
  }
  // The deep NTFS engine's catalogue and the records its scan had met, new or reopened.
  std::string ntfs_name;
  if (continuing) store.FindCatalogueByPrefix(kDeepNtfsPrefix, &ntfs_name, folder_);
  ntfs_.SetCallbacks(scan_fn_, recover_fn_, user_, kDeepShare);
  rc = ntfs_.BeginScan(ntfs_name);
  // The deep FAT engine's, likewise.
  std::string fat_name;
  if (continuing) store.FindCatalogueByPrefix(kDeepFatPrefix, &fat_name, folder_);
  fat_.SetCallbacks(scan_fn_, recover_fn_, user_, kDeepShare);
  if (rc == kOk) rc = fat_.BeginDeepScan(fat_name);
  if (rc != kOk) {
    if (!continuing) store.GiveBackScanFolder();
    return rc;
  }

  std::vector<Run> runs = PlanRuns();
  total_ = 0;
  for (const Run& r : runs) total_ += r.length;
  done_ = 0;
  size_t first_run = 0;
  uint64_t first_offset = 0;
  carved_before_ = 0;
  if (continuing) {
    // Resume inside the saved run; the files carved after the last checkpoint are known and
    // not carved again.
    for (size_t i = 0; i < runs.size(); ++i) {
      if (saved_.run_position >= runs[i].position &&
          saved_.run_position < runs[i].position + runs[i].length) {
        first_run = i;
        first_offset = saved_.run_position - runs[i].position + saved_.offset_in_run;
        break;
      }
      first_run = i + 1;
    }
    if (saved_.run_length == 0 && saved_.run_position == 0 && saved_.offset_in_run == 0 &&
        saved_.sectors_done == 0) {
      first_run = 0;
    }
    done_ = std::min(saved_.sectors_done, total_);
    uint64_t resume = first_run < runs.size() ? runs[first_run].position + first_offset : count_;
    LoadKnownCarvings(start_ + resume);
  }
  // A first checkpoint before the deep phase, so that a scan killed at any moment from here
  // on is continued with its quick phase and catalogues.
  if (first_run < runs.size()) {
    run_position_ = runs[first_run].position;
    run_length_ = runs[first_run].length;
    offset_in_run_ = first_offset;
  }
  rc = Checkpoint(/*force=*/true);
  if (rc == kOk) rc = RunDeepPhase(runs, first_run, first_offset);
  finished_ = rc == kOk;
  // Stopped or not, the NTFS records met so far become files and folders; a continued scan
  // rebuilds them from all it met.
  int finished = ntfs_.Finish();
  const int fat_finished = fat_.FinishDeepScan();
  if (finished == kOk) finished = fat_finished;
  quick_sectors_ready_ = false;
  // The saved count is the listing's: files found twice (by name and by content, by the quick
  // and the deep engine) once.
  named_starts_ready_ = false;
  named_starts_.clear();
  uint32_t listed = 0;
  if (CountFiles(nullptr, 0, &listed) == kOk) listed_files_ = listed;
  int saved = Checkpoint(/*force=*/true);
  if (saved == kOk) saved = finished;
  if (rc == kOk && scan_fn_ != nullptr) {
    scan_fn_(user_, 100, 100, 0, 0, 0, GetFoundCount(), 0);
  }
  return rc != kOk ? rc : saved;
}

int CProfessionalRecovery::RunDeepPhase(const std::vector<Run>& runs, size_t first_run,
                                        uint64_t first_offset) {
  const uint32_t per_chunk = std::max<uint32_t>(1, kChunkBytes / sector_size_);
  ReadAhead reader(path_, device_, sector_size_, per_chunk);
  std::vector<uint8_t> salvage;
  started_ = last_estimate_ = last_checkpoint_ = std::chrono::steady_clock::now();
  seconds_left_ = -1;
  const uint64_t done_at_start = done_;
  for (size_t r = first_run; r < runs.size(); ++r) {
    run_position_ = runs[r].position;
    run_length_ = runs[r].length;
    offset_in_run_ = r == first_run ? first_offset : 0;
    empty_failures_ = 0;
    while (offset_in_run_ < run_length_) {
      const uint64_t left = run_length_ - offset_in_run_;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, left));
      const uint64_t lba = start_ + run_position_ + offset_in_run_;
      // The next chunk is read while this one is examined: the one that follows, or the next
      // run's first.
      uint64_t next_lba = lba + n;
      uint32_t next_n = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, left - n));
      if (next_n == 0 && r + 1 < runs.size()) {
        next_lba = start_ + runs[r + 1].position;
        next_n = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, runs[r + 1].length));
      }
      uint32_t got = 0;
      const uint8_t* chunk = reader.Read(lba, n, &got, next_lba, next_n);
      if (got < n) {
        // A read that failed somewhere in the chunk: read again up to the bad sector, so that
        // only what cannot be read is skipped.
        salvage.resize(size_t{n} * sector_size_);
        const int read_rc =
            disk::ReadSectorsUpToBadOne(n, device_, salvage.data(), lba, sector_size_, &got);
        chunk = salvage.data();
        // A disk unplugged, or a card pulled, mid-scan: every read from here on would fail, and
        // skipping its remaining sectors as bad ones would end the scan as if finished. It is
        // stopped instead. Whether the source is still there is asked when reads have failed
        // eight times in a row with nothing read between them (scattered bad sectors never ask),
        // and every 64 failures after that.
        const uint32_t failures = got > 0 ? 1 : empty_failures_ + 1;
        const bool ask = failures == 8 || failures % 64 == 0;
        if (read_rc == kErrNotReady || (ask && !disk::DeviceStillThere(device_))) {
          if (got == 0 && empty_failures_ > 0) {
            // The sectors skipped as unreadable since the failures began are read again when
            // the scan is continued.
            offset_in_run_ = streak_offset_;
            done_ = streak_done_;
            unreadable_ = streak_unreadable_;
            lost_at_ = start_ + run_position_ + streak_offset_;
          } else {
            lost_at_ = lba + got;
          }
          return kErrNotReady;
        }
      }
      // What the chunk moves the scan on by: the sectors read, or (below) past a bad one.
      int64_t advance = got;
      if (got > 0) {
        int64_t overshoot = 0;
        int rc = Dispatch(chunk, got, lba, &overshoot);
        if (rc == kCancelled || rc == kErrNotReady) {
          // Resume where carving stopped (or where the source vanished under it).
          offset_in_run_ += got + overshoot;
          done_ += static_cast<uint64_t>(static_cast<int64_t>(got) + overshoot);
          return rc;
        }
        // Sectors past the chunk that a carved file covers are skipped unread.
        advance = got + overshoot;
      }
      if (got < n && advance <= static_cast<int64_t>(got)) {
        // The read stopped at an unreadable sector: it is skipped and counted, and the next
        // read starts after it (a long bad stretch in growing steps).
        const uint64_t skip =
            disk::SectorsToSkip(device_, lba + got, bad_reads_ + 1, n - got, sector_size_,
                                salvage.data() + size_t{got} * sector_size_, nullptr);
        if (got > 0 || empty_failures_ == 0) {
          streak_offset_ = offset_in_run_ + got;
          streak_done_ = done_ + got;
          streak_unreadable_ = unreadable_;
          empty_failures_ = 1;
        } else {
          ++empty_failures_;
        }
        ++bad_reads_;
        unreadable_ += skip;
        advance = static_cast<int64_t>(got + skip);
      } else {
        bad_reads_ = 0;
        empty_failures_ = 0;
      }
      offset_in_run_ += static_cast<uint64_t>(advance);
      done_ += std::min<uint64_t>(static_cast<uint64_t>(advance), left);

      auto now = std::chrono::steady_clock::now();
      if (now - last_estimate_ >= kEstimateInterval) {
        last_estimate_ = now;
        double elapsed = std::chrono::duration<double>(now - started_).count();
        double speed = elapsed > 0 ? (done_ - done_at_start) / elapsed : 0;
        seconds_left_ =
            speed > 0 ? static_cast<int32_t>((total_ - std::min(done_, total_)) / speed) : -1;
      }
      int answer = Report();
      if (answer != 0) return answer;
      Checkpoint(/*force=*/false);
    }
  }
  offset_in_run_ = run_length_;
  return kOk;
}

int CProfessionalRecovery::Dispatch(const uint8_t* chunk, uint32_t sectors, uint64_t lba,
                                    int64_t* overshoot) {
  *overshoot = 0;
  const uint32_t ss = sector_size_;
  const uint32_t record = ss > 512 ? ss : 2 * ss;
  uint64_t found = GetFoundCount();
  uint64_t i = 0;
  while (i < sectors) {
    const uint8_t* s = chunk + i * ss;
    uint64_t step = 1;
    // Only a continued scan knows files carved before it: the lookup is skipped otherwise.
    auto known = known_.empty() ? known_.end() : known_.find(lba + i);
    if (known != known_.end()) {
      // Carved before the scan was stopped: already in the catalogue.
      step = known->second.advance;
      carving_.NoteCovered(known->second.end);
    } else if (IsZeroSector(s, ss)) {
      // Never written, or wiped: no file type starts with a sector of zeros.
    } else if (IsNtfsFileRecord(s, ss, record)) {
      ntfs_.NoteRecord(s, static_cast<size_t>(sectors - i) * ss, lba + i);
    } else if (s[510] == 0x55 && s[511] == 0xAA && ntfs::IsNtfsBootSector(s)) {
      // Boot sectors end in 55 AA: the cheap test first, on every sector.
      ntfs_.NoteBootSector(lba + i);
    } else if (s[510] == 0x55 && s[511] == 0xAA && fat::IsFatBootSector(s)) {
      fat_.NoteBootSector(lba + i);
    } else if (fat::IsDotPairSector(s)) {
      fat_.NoteDirectorySector(s, lba + i, /*dot_pair=*/true);
    } else if (fat::IsDirectorySector(s, ss)) {
      fat_.NoteDirectorySector(s, lba + i, /*dot_pair=*/false);
    } else if (const auto* named = ntfs_.NamedExtentAt(lba + i);
               named != nullptr &&
               filetype::CheckContentByExtension(s, ss, named->extension, device_, ss, lba + i)) {
      // The start of a file whose MFT record was met: it is found by name, not carved again.
      step = std::max<uint64_t>(1, named->sectors);
    } else {
      uint64_t advance = 1;
      int rc = carving_.CarveAtSector(ss, s, ss, lba + i, done_ + i, total_, seconds_left_, device_,
                                      &advance, &found);
      if (rc == kCancelled || rc == kErrNotReady) {
        if (rc == kErrNotReady) lost_at_ = lba + i;
        *overshoot = -static_cast<int64_t>(sectors - i);
        return rc;
      }
      if (rc == kOk) step = advance;
    }
    i += step;
  }
  if (i > sectors) *overshoot = static_cast<int64_t>(i - sectors);
  return kOk;
}

int CProfessionalRecovery::Report() {
  if (scan_fn_ == nullptr) return 0;
  const uint64_t total = std::max<uint64_t>(total_, 1);
  int percent = static_cast<int>(std::min(done_, total) * 100 / total + 10);
  return scan_fn_(user_, percent, kDeepShare, seconds_left_, done_, total_, GetFoundCount(), 0);
}

int CProfessionalRecovery::Checkpoint(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - last_checkpoint_ < checkpoint_every_) return kOk;
  last_checkpoint_ = now;
  // The records first, then the entry that says how far they go: an entry never points past
  // what the catalogues hold.
  int rc = carving_.Flush();
  if (rc == kOk) rc = ntfs_.SaveProgress();
  if (rc == kOk) rc = fat_.SaveProgress();
  if (rc != kOk) return rc;
  const bool image = disk_ == core::kImageDiskNumber;
  return core::ScanLogStore::Instance().SaveScanEntry(
      path_, disk_, start_, count_, run_position_, run_length_, offset_in_run_,
      finished_ ? std::max(done_, count_) : done_,
      GetFoundCount(), folder_,
      image ? path_ : std::filesystem::path());
}

std::string CProfessionalRecovery::ScanNote() {
  // The quick engine's own note is not passed on: it speaks of what a deep scan would find.
  std::string note = boot_note_;
  if (quick_failure_ != kOk) {
    if (!note.empty()) note += " ";
    note += "The file system's own records could not be read (" + ErrorText(quick_failure_) +
            "): the whole range was searched by content.";
  }
  if (unreadable_ != 0) {
    if (!note.empty()) note += " ";
    note += std::to_string(unreadable_) + " sectors in unreadable stretches were skipped.";
  }
  return note;
}

void CProfessionalRecovery::DiscardSavedScan() {
  auto& store = core::ScanLogStore::Instance();
  store.DeleteSavedScan(saved_.folder);
  store.WriteIndex();
  continue_ = false;
}

}  // namespace korvalin::combined

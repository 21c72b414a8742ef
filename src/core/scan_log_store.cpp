/*
 * Keeps the index of saved scans, one numbered folder per scan. The index is a file named config
 * in the scan-log directory: an 8-byte folder counter, then fixed-size little-endian entries. One
 * process-wide store loads it on first use. FindSavedScanForDisk and FindSavedScanForImage match a
 * source to its entry and set the folder that CurrentScanFolder returns; without a match,
 * StartNewScanFolder hands out the next number. SaveScanEntry records progress, each index change
 * is written to a temporary file that is then renamed over config, and a .lock file in each folder
 * keeps two processes from scanning into it.
 */
#include "core/scan_log_store.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "core/unicode.h"
#include "disk/little_endian.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::core {

namespace {

constexpr size_t kPathUnits = 260;

// UTF-8 into a fixed UTF-16LE field of 260 units, NUL-terminated (cut at 259 units).
void PutUtf16(uint8_t* out, const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  if (units.size() > kPathUnits - 1) units.resize(kPathUnits - 1);
  // Units past the text, up to all 260, are written as zero, so a field never keeps bytes from
  // earlier text.
  for (size_t i = 0; i < kPathUnits; ++i) {
    put_le16(out, 2 * i, i < units.size() ? units[i] : 0);
  }
}

std::string GetUtf16(const uint8_t* in) { return Utf16LeToUtf8(in, kPathUnits, true); }

// Lengths must be equal; only ASCII A–Z is folded, and every other byte must match exactly.
bool SameFolder(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Folder strings in the index end in "/", so a folder given with or without a trailing slash
// compares the same.
std::string WithSlash(const std::filesystem::path& folder) {
  std::string s = folder.string();
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The single store lives in a function-local static, so ResetForTesting can destroy it and the
// next Instance rebuilds it from disk.
std::unique_ptr<ScanLogStore>& Slot() {
  static std::unique_ptr<ScanLogStore> store;
  return store;
}

}  // namespace

void ScanEntry::Encode(uint8_t* out) const {
  // Zeroing first leaves the gap at bytes 4–7 at 0. The two 260-unit text fields take 520 bytes
  // each, at 80 and at 600.
  std::fill(out, out + kScanEntrySize, 0);
  put_le32(out, 0, static_cast<uint32_t>(disk_number));
  put_le64(out, 8, start);
  put_le64(out, 16, count);
  put_le64(out, 24, run_position);
  put_le64(out, 32, run_length);
  put_le64(out, 40, offset_in_run);
  put_le64(out, 48, sectors_done);
  put_le64(out, 56, files_found);
  put_le64(out, 64, volume_size);
  put_le64(out, 72, image_time);
  PutUtf16(out + 80, image_path);
  PutUtf16(out + 600, folder);
}

ScanEntry ScanEntry::Decode(const uint8_t* in) {
  ScanEntry e;
  e.disk_number = static_cast<int32_t>(le32(in, 0));
  e.start = le64(in, 8);
  e.count = le64(in, 16);
  e.run_position = le64(in, 24);
  e.run_length = le64(in, 32);
  e.offset_in_run = le64(in, 40);
  e.sectors_done = le64(in, 48);
  e.files_found = le64(in, 56);
  e.volume_size = le64(in, 64);
  e.image_time = le64(in, 72);
  e.image_path = GetUtf16(in + 80);
  e.folder = GetUtf16(in + 600);
  return e;
}

ScanLogStore& ScanLogStore::Instance() {
  auto& slot = Slot();
  if (!slot) slot.reset(new ScanLogStore());
  return *slot;
}

void ScanLogStore::ResetForTesting() { Slot().reset(); }

ScanLogStore::ScanLogStore() {
  directory_ = platform::UserDataDir() / "Korvalin Pro" / "ScanLog";
  // Someone else may have turned the folder into a link to a place of theirs, to read the
  // catalogues or to have them written where they choose: it is not used, and this run keeps
  // its scans in a private folder of its own instead.
  if (!platform::LinksBelowAreOwn(platform::UserDataDir(), directory_)) {
    std::filesystem::path own;
    if (platform::MakePrivateFolder("korvalin-scanlog-", &own) == kOk) {
      // The refused path is kept in refused_, and the private folder takes its place for the index
      // and every scan folder.
      refused_ = directory_;
      directory_ = own;
    }
  }
  index_path_ = directory_ / "config";
  temp_path_ = directory_ / "config.tmp";
  Load();
}

void ScanLogStore::Load() {
  // A rewrite interrupted after "config.tmp" was written but before the rename: finish it.
  if (!platform::Exists(index_path_) && platform::Exists(temp_path_)) {
    platform::RenameFile(temp_path_, index_path_);
  }
  platform::Handle h;
  if (platform::OpenReadOnly(index_path_, &h) != kOk) return;
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (;;) {
    size_t got = 0;
    // Reads in 64 KiB chunks until a read fails or returns nothing; whatever was read up to then
    // is kept.
    if (platform::Read(h, chunk, sizeof chunk, &got) != kOk || got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  platform::Close(h);
  // Fewer than 8 bytes hold no counter, so nothing is loaded and counter_ keeps its value; a
  // trailing partial entry is not decoded.
  if (data.size() < 8) return;
  counter_ = le64(data.data(), 0);
  for (size_t off = 8; off + kScanEntrySize <= data.size(); off += kScanEntrySize) {
    entries_.push_back(ScanEntry::Decode(data.data() + off));
  }
}

void ScanLogStore::Reload() {
  // The counter on disk can be lower than one this process has already advanced. Keeping the
  // larger value means a folder number handed out here is not handed out again.
  const uint64_t counter = counter_;
  entries_.clear();
  Load();
  counter_ = std::max(counter_, counter);
}

std::string ScanLogStore::DamageOf(const ScanEntry& entry) const {
  const std::filesystem::path folder = entry.folder;
  // An empty result means the save is whole. A missing folder always counts as damage; when no
  // files were found, an empty folder is acceptable.
  if (!platform::IsDirectory(folder)) return "its folder " + entry.folder + " is missing";
  if (entry.files_found == 0) return {};
  std::vector<std::string> names;
  if (platform::ListFolder(folder, &names) != kOk) return "its folder cannot be read";
  for (const std::string& name : names) {
    // Names starting with a dot, such as .lock, are skipped. One other file that opens and has a
    // nonzero size is enough for the save to count as whole.
    if (name.starts_with(".")) continue;
    platform::Handle h;
    uint64_t size = 0;
    if (platform::OpenReadOnly(folder / name, &h) != kOk) continue;
    if (platform::GetSize(h, &size) != kOk) size = 0;
    platform::Close(h);
    if (size > 0) return {};
  }
  return "it counts " + std::to_string(entry.files_found) +
         " files found, but its catalogue files are missing or empty";
}

bool ScanLogStore::ScanFolderInUse(const std::filesystem::path& folder) const {
  // A lock taken here is closed at once, which releases it. Only a sharing violation means another
  // process holds the folder; any other failure counts as free.
  if (!platform::IsDirectory(folder)) return false;
  platform::Handle lock;
  const int rc = platform::TryLockFile(folder / ".lock", &lock);
  platform::Close(lock);
  return rc == kErrSharingViolation;
}

int ScanLogStore::LockScanFolder(const std::filesystem::path& folder) {
  platform::Close(folder_lock_);
  folder_lock_ = platform::kInvalidHandle;
  const int rc = platform::TryLockFile(folder / ".lock", &folder_lock_);
  // Only another holder is reported. Any other lock failure lets the scan go on without a lock.
  return rc == kErrSharingViolation ? rc : kOk;
}

std::string ScanLogStore::TakeDamageNote() {
  std::string note;
  // The swap hands the note over once and leaves damage_note_ empty.
  note.swap(damage_note_);
  return note;
}

std::filesystem::path ScanLogStore::FolderOf(uint64_t number) const {
  // Example: counter 7 gives the directory followed by "7/".
  return WithSlash(directory_ / std::to_string(number));
}

void ScanLogStore::StartNewScanFolder() {
  // Drops any earlier match and releases the old folder's lock before a number is chosen.
  matched_ = false;
  matched_folder_.clear();
  platform::Close(folder_lock_);
  folder_lock_ = platform::kInvalidHandle;
  // Each attempt takes the next number. A folder locked by another process is skipped. Anything
  // else left at that number, both its index entry and its folder, is removed before the folder is
  // created and locked.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    counter_ += 1;
    std::filesystem::path folder = FolderOf(counter_);
    platform::Handle lock = platform::kInvalidHandle;
    if (platform::IsDirectory(folder) &&
        platform::TryLockFile(folder / ".lock", &lock) == kErrSharingViolation) {
      continue;  // another process is scanning into it
    }
    platform::Close(lock);
    DeleteSavedScan(folder);
    if (platform::CreateFolders(folder) == kOk) {
      platform::TryLockFile(folder / ".lock", &folder_lock_);
    }
    return;
  }
}

std::filesystem::path ScanLogStore::CurrentScanFolder() const {
  // A matched saved scan continues in its own folder, whose number need not be the current
  // counter's.
  if (matched_) return matched_folder_;
  return FolderOf(counter_);
}

uint64_t VolumeSizeOf(const std::filesystem::path& volume) {
  // Returns 0 for an empty path or any open or size failure; that 0 is then the stamp a disk save
  // is matched against.
  if (volume.empty()) return 0;
  platform::Handle h;
  if (platform::OpenReadOnly(volume, &h) != kOk) return 0;
  uint64_t size = 0;
  if (platform::GetSize(h, &size) != kOk) size = 0;
  platform::Close(h);
  return size;
}

bool ScanLogStore::FindSavedScan(const std::function<bool(const ScanEntry&)>& is_source,
                                 const std::function<uint64_t(const ScanEntry&)>& stamp_of,
                                 uint64_t stamp, ScanEntry* out) {
  // Only the first entry that is_source accepts is considered. It is either matched or dropped as
  // damaged or stale, and the loop ends in every case.
  for (const ScanEntry& e : entries_) {
    if (!is_source(e)) continue;
    // A save that claims what its folder does not hold is not reopened as if it held nothing:
    // it is dropped, to be scanned again, and the user is told. One that another process is
    // scanning into now is left alone.
    if (stamp_of(e) == stamp && !ScanFolderInUse(e.folder)) {
      if (std::string why = DamageOf(e); !why.empty()) {
        damage_note_ = "the saved scan was damaged (" + why + "); scanning again";
        // The folder is copied before DeleteSavedScan erases e from entries_. The loop stops
        // because its iterator is no longer valid after the erase.
        std::string damaged = e.folder;
        DeleteSavedScan(damaged);
        WriteIndex();
        break;
      }
    }
    if (stamp_of(e) == stamp) {
      matched_ = true;
      matched_folder_ = e.folder;
      *out = e;
      return true;
    }
    // The source changed since it was scanned (reformatted, resized, written): its saved
    // scan describes something that is no longer there.
    std::string stale = e.folder;
    // As with a damaged save, the folder was copied first because the entry is erased, and the
    // loop ends right after.
    DeleteSavedScan(stale);
    break;
  }
  // Without a match, CurrentScanFolder falls back to the counter's folder.
  matched_ = false;
  matched_folder_.clear();
  return false;
}

bool ScanLogStore::FindSavedScanForDisk(int disk, uint64_t start, uint64_t count,
                                        const std::filesystem::path& volume, ScanEntry* out) {
  return FindSavedScan(
      [&](const ScanEntry& e) {
        // A disk save matches on disk number and exact range. Its stamp is the volume's size, so a
        // resized volume reads as changed.
        return e.disk_number == disk && e.start == start && e.count == count;
      },
      [](const ScanEntry& e) { return e.volume_size; }, VolumeSizeOf(volume), out);
}

std::string ScanLogStore::ImageKey(const std::filesystem::path& image) {
  std::error_code ec;
  std::filesystem::path key = std::filesystem::weakly_canonical(image, ec);
  // weakly_canonical resolves links in the part of the path that exists; if it fails, the
  // absolute, normalised path is used instead.
  if (ec) key = std::filesystem::absolute(image, ec).lexically_normal();
  return key.string();
}

bool ScanLogStore::FindSavedScanForImage(const std::filesystem::path& image, ScanEntry* out,
                                         uint64_t start, uint64_t count) {
  uint64_t time = 0;
  // The image's last write time is the stamp; if it cannot be read, the stamp stays 0.
  platform::GetLastWriteTime(image, &time);
  // Every spelling of the image (relative, through a link) finds the same save.
  const std::string key = ImageKey(image);
  return FindSavedScan(
      [&](const ScanEntry& e) {
        // The raw spelling is also accepted. A count of 0 on either side matches any count, since
        // 0 means up to the end.
        return (e.image_path == key || e.image_path == image.string()) && e.start == start &&
               (count == 0 || e.count == 0 || e.count == count);
      },
      [](const ScanEntry& e) { return e.image_time; }, time, out);
}

int ScanLogStore::SaveScanEntry(const std::filesystem::path& volume, int disk, uint64_t start,
                                uint64_t count, uint64_t run_position, uint64_t run_length,
                                uint64_t offset_in_run, uint64_t sectors_done, uint64_t found,
                                const std::filesystem::path& folder,
                                const std::filesystem::path& image) {
  // Reloads first, so entries saved by another process since the last load survive the rewrite
  // below.
  Reload();
  // The lookups below change the matched state; saving must not.
  bool was_matched = matched_;
  std::filesystem::path was_folder = matched_folder_;
  ScanEntry found_entry;
  // The lookup may also drop a damaged or stale entry; that removal goes out with the index
  // rewrite at the end.
  bool hit = !image.empty() ? FindSavedScanForImage(image, &found_entry, start, count)
                            : FindSavedScanForDisk(disk, start, count, volume, &found_entry);
  matched_ = was_matched;
  matched_folder_ = was_folder;
  // found_entry is a copy, so the live entry is found again by its folder.
  ScanEntry* target = nullptr;
  if (hit) {
    for (ScanEntry& e : entries_) {
      if (e.folder == found_entry.folder) {
        target = &e;
        break;
      }
    }
  }
  if (target == nullptr) {
    ScanEntry e;
    if (!image.empty()) {
      // Image entries get kImageDiskNumber and leave volume_size at 0; disk entries store the
      // volume size as their stamp.
      e.disk_number = kImageDiskNumber;
      e.image_path = ImageKey(image);
      platform::GetLastWriteTime(image, &e.image_time);
      e.start = start;
      e.count = count;
    } else {
      e.disk_number = disk;
      e.start = start;
      e.count = count;
      e.volume_size = VolumeSizeOf(volume);
    }
    e.folder = WithSlash(folder);
    entries_.push_back(e);
    target = &entries_.back();
  }
  // On an existing entry only the progress fields change; its source fields and stamp stay as
  // first saved.
  target->run_position = run_position;
  target->run_length = run_length;
  target->offset_in_run = offset_in_run;
  target->sectors_done = sectors_done;
  target->files_found = found;
  return WriteIndex();
}

int ScanLogStore::DeleteSavedScan(const std::filesystem::path& folder) {
  // Removes the first entry naming this folder, compared without regard to ASCII case, and then
  // the folder itself.
  std::string wanted = WithSlash(folder);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (SameFolder(it->folder, wanted)) {
      entries_.erase(it);
      break;
    }
  }
  // Only ever delete a folder inside the scan-log directory, whatever an index entry says
  // ("ScanLog/../../x" is not inside).
  std::filesystem::path bare = std::filesystem::path(wanted).lexically_normal();
  // WithSlash left an empty last component: a path ending in "ScanLog/7/" becomes "ScanLog/7",
  // which is "7" relative to the directory. An empty result, ".", or one starting with ".." is
  // never deleted.
  if (!bare.has_filename()) bare = bare.parent_path();
  std::filesystem::path inside = bare.lexically_relative(directory_.lexically_normal());
  if (inside.empty() || inside == "." || *inside.begin() == "..") return kOk;
  if (!platform::IsDirectory(bare)) return kOk;
  return platform::DeleteTree(bare);
}

void ScanLogStore::GiveBackScanFolder() {
  // Steps the counter back so the next StartNewScanFolder takes the same number again; at 0 it
  // stays at 0.
  if (counter_ > 0) counter_ -= 1;
}

int ScanLogStore::FindCatalogueByPrefix(const std::string& prefix, std::string* name,
                                        const std::filesystem::path& folder) const {
  std::vector<std::string> names;
  int rc = platform::ListFolder(folder, &names);
  if (rc != kOk) return rc;
  // The main catalogue file sorts before its "_Relation" and "_DirInfo" companions, whose
  // names it is a prefix of; the system's listing order is not trusted for that.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n.starts_with(".")) continue;
    // A name matches when it contains prefix anywhere, and the first in sorted order wins. With no
    // match, *name is left unchanged and kOk is returned.
    if (n.find(prefix) != std::string::npos) {
      *name = n;
      return kOk;
    }
  }
  return kOk;
}

int ScanLogStore::WriteIndex() {
  int rc = platform::CreateFolders(directory_);
  if (rc != kOk) return rc;
  std::vector<uint8_t> data(8 + kScanEntrySize * entries_.size());
  put_le64(data.data(), 0, counter_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    entries_[i].Encode(data.data() + 8 + i * kScanEntrySize);
  }
  platform::Handle h;
  rc = platform::OpenForWrite(temp_path_, /*truncate=*/true, /*no_follow=*/true, 0600, &h);
  if (rc != kOk) return rc;
  rc = platform::WriteAll(h, data.data(), data.size());
  // The temporary file is synced before the rename, so its data reaches the disk before it
  // replaces config.
  if (rc == kOk) rc = platform::SyncFile(h);
  platform::Close(h);
  if (rc != kOk) {
    // The old index stays as it was.
    platform::DeleteFile(temp_path_);
    return rc;
  }
  // rename() replaces "config" in one step: there is never a moment without an index.
  return platform::RenameFile(temp_path_, index_path_);
}

// Builds a new catalogue's name from the prefix, the start sector and then fields of the local
// time.
std::string CatalogueName(const std::string& prefix, int64_t start_sector) {
  platform::LocalTime t = platform::Now();
  char text[96];
  std::snprintf(text, sizeof text, "%lld_%d%d%d%d%2d", static_cast<long long>(start_sector),
                t.year, t.month, t.day, t.hour, t.minute);
  return prefix + text;
}

}  // namespace korvalin::core

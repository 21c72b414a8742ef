#include "core/copy_out.h"

#include <algorithm>
#include <cstring>

#include "core/categories.h"
#include "core/destination.h"
#include "core/safe_name.h"
#include "core/scan_log_store.h"
#include "core/text_format.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::core {

namespace {

constexpr unsigned kRecoveredFileMode = 0644;
constexpr unsigned kPreviewFileMode = 0600;
// Preview paths of this length or more are not used; the data go into the buffer instead.
constexpr size_t kMaxPreviewPath = 260;

// The relation depth of a destination folder: its "/" count, the last character not counted,
// minus the base depth.
uint32_t DepthOf(const std::filesystem::path& folder, int base_depth) {
  return static_cast<uint32_t>(SeparatorCount(folder) - base_depth);
}

thread_local std::string failure_cause;

// Whether the copy of the file in work stopped because writing failed (a full destination).
thread_local bool write_failed = false;

// Whether the file last reported whole was already at its destination.
thread_local bool already_there = false;

// The sectors of the file being copied that could not be read and were written as zeros.
thread_local disk::UnreadableTally unreadable;

// A file whose reads fail this often is given up: the disk is too far gone to go on asking.
constexpr uint32_t kMaxFailedReads = 1024;

// Clears what the frame keeps about the file copied last.
void BeginFile() {
  failure_cause.clear();
  write_failed = false;
  unreadable = {};
}

// The end of a copy that went through to the file's end: a failure when sectors were zeros.
int EndOfCopy() {
  if (unreadable.sectors == 0) return kOk;
  const uint64_t n = unreadable.sectors;
  failure_cause = DeviceFailureCause(unreadable.first, unreadable.code);
  failure_cause += n == 1 ? "; that sector is zeros in the copy"
                          : " and " + std::to_string(n - 1) + " more; those " + std::to_string(n) +
                                " sectors are zeros in the copy";
  return unreadable.code;
}

}  // namespace

void SetCopyFailureCause(std::string cause) { failure_cause = std::move(cause); }
const std::string& CopyFailureCause() { return failure_cause; }
bool CopyFoundAlreadyThere() { return already_there; }

std::string CopyFailureText(int error) {
  return failure_cause.empty() ? ErrorText(error) : failure_cause;
}

int ReadSectorsForCopy(disk::SectorDevice& device, uint64_t first, uint32_t count,
                       uint32_t sector_size, uint8_t* buffer, uint32_t* delivered) {
  const int rc = disk::ReadSectorsPastBadOnes(count, device, buffer, first, sector_size,
                                              kMaxFailedReads, &unreadable, delivered);
  if (rc == kErrInvalidParameter && first + count > device.sector_count) {
    failure_cause = "its data runs past the end of the disk";
  } else if (rc != kOk && rc != kErrInvalidParameter) {
    failure_cause = DeviceFailureCause(first + *delivered, rc);
    if (unreadable.sectors > 0) {
      failure_cause += " after " + std::to_string(unreadable.sectors) +
                       " unreadable sectors written as zeros";
    }
  }
  return rc;
}

std::string DeviceFailureCause(uint64_t sector, int error) {
  return "the device failed at sector " + std::to_string(sector) + " (" + ErrorText(error) + ")";
}

int MemoryDataSource::ReadPiece(uint8_t* buffer, size_t* got) {
  *got = std::min(PieceSize(), bytes_.size() - offset_);
  if (*got == 0) return kErrReadFault;
  std::memcpy(buffer, bytes_.data() + offset_, *got);
  offset_ += *got;
  return kOk;
}

bool ExtentDataSource::SkipFinished() {
  while (index_ < extents_.size() && done_in_extent_ >= extents_[index_].sectors) {
    ++index_;
    done_in_extent_ = 0;
  }
  return index_ < extents_.size() && sector_size_ != 0;
}

void ExtentDataSource::Delivered(uint64_t first, uint64_t sectors) {
  const uint64_t end = device_.byte_length;
  if (cut_at_ == UINT64_MAX && (first + sectors) * sector_size_ > end) {
    cut_at_ = position_ + (first * sector_size_ < end ? end - first * sector_size_ : 0);
  }
  position_ += sectors * sector_size_;
}

int ExtentDataSource::ReadPiece(uint8_t* buffer, size_t* got) {
  *got = 0;
  if (!SkipFinished()) return position_ >= cut_at_ ? kErrHandleEof : kErrReadFault;
  const Extent& e = extents_[index_];
  uint64_t per_piece = std::max<uint64_t>(1, PieceSize() / sector_size_);
  uint32_t sectors = static_cast<uint32_t>(std::min(per_piece, e.sectors - done_in_extent_));
  if (!e.sparse) {
    // The source ends before the extent does (an image cut short): what it holds is read, and
    // the file is cut there.
    const uint64_t first = e.first_sector + done_in_extent_;
    if (first >= device_.sector_count) {
      cut_at_ = std::min(cut_at_, position_);
      return kErrHandleEof;
    }
    sectors = static_cast<uint32_t>(std::min<uint64_t>(sectors, device_.sector_count - first));
  }
  if (e.sparse) {
    // A sparse run holds no clusters on the disk: its bytes are zeros.
    std::memset(buffer, 0, size_t{sectors} * sector_size_);
    done_in_extent_ += sectors;
    position_ += uint64_t{sectors} * sector_size_;
    *got = size_t{sectors} * sector_size_;
    return kOk;
  }
  uint32_t read = 0;
  const uint64_t first = e.first_sector + done_in_extent_;
  int rc = ReadSectorsForCopy(device_, first, sectors, sector_size_, buffer, &read);
  done_in_extent_ += read;
  Delivered(first, read);
  *got = size_t{read} * sector_size_;
  if (rc != kOk) return rc;
  return read == 0 ? kErrReadFault : kOk;
}

int ExtentDataSource::CopyPieceTo(platform::Handle destination, uint64_t max_bytes,
                                  size_t* copied) {
  *copied = 0;
  if (!direct_ok_ || !SkipFinished() || extents_[index_].sparse) return kErrNotSupported;
  const Extent& e = extents_[index_];
  uint64_t per_piece = std::max<uint64_t>(1, PieceSize() / sector_size_);
  uint64_t sectors = std::min(per_piece, e.sectors - done_in_extent_);
  uint64_t first = e.first_sector + done_in_extent_;
  // The same bounds as a sector read: nothing past the device.
  if (first > device_.sector_count || sectors > device_.sector_count - first) {
    return kErrInvalidParameter;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(sectors * sector_size_, max_bytes));
  // A short copy goes on where it stopped, so that the piece is whole or the copy failed.
  while (*copied < want) {
    size_t done = 0;
    int rc = platform::CopyRange(device_.handle, first * sector_size_ + *copied, destination,
                                 want - *copied, &done);
    if (rc != kOk || done == 0) {
      // Refused, or a read that failed (a bad sector): the rest of this file goes through the
      // buffer, where unreadable sectors are dealt with one by one. What was copied counts in
      // whole sectors; the bytes of a partial one are written again from the buffer.
      direct_ok_ = false;
      const size_t whole = *copied / sector_size_ * sector_size_;
      if (whole != *copied) {
        uint64_t at = 0;
        if (platform::Tell(destination, &at) != kOk || at < *copied - whole ||
            platform::Seek(destination, at - (*copied - whole)) != kOk) {
          return rc != kOk ? rc : kErrReadFault;
        }
      }
      *copied = whole;
      done_in_extent_ += whole / sector_size_;
      position_ += whole;
      return whole > 0 ? kOk : kErrNotSupported;
    }
    *copied += done;
  }
  done_in_extent_ += (*copied + sector_size_ - 1) / sector_size_;
  position_ += (*copied + sector_size_ - 1) / sector_size_ * sector_size_;
  return kOk;
}

int CopyOut::Report(int percent, int error, const std::filesystem::path& path) {
  if (recover_fn_ == nullptr) return 0;
  return recover_fn_(recover_user_, percent, 100, error, path.c_str());
}

int CopyOut::Pump(FileDataSource& source, uint64_t size, platform::Handle file, uint8_t* memory,
                  size_t memory_capacity, size_t* memory_used,
                  const std::function<int(int)>& progress) {
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(source.PieceSize());
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  uint64_t written = 0;
  // Without a file, only what fits in the caller's buffer is read.
  uint64_t goal = file != platform::kInvalidHandle ? size : std::min<uint64_t>(size, memory_capacity);
  while (written < goal) {
    size_t take = 0;
    int rc = kErrNotSupported;
    if (file != platform::kInvalidHandle) rc = source.CopyPieceTo(file, goal - written, &take);
    if (rc == kErrNotSupported) {
      size_t got = 0;
      rc = source.ReadPiece(buffer.data(), &got);
      take = static_cast<size_t>(std::min<uint64_t>(got, goal - written));
      // Bytes past the end of the source are not the file's: the copy ends before them.
      const uint64_t cut = source.CutAt();
      if (cut < written + take) {
        take = static_cast<size_t>(cut > written ? cut - written : 0);
        if (rc == kOk) rc = kErrHandleEof;
      }
      if (take > 0) {
        if (file != platform::kInvalidHandle) {
          int wrc = platform::WriteAll(file, buffer.data(), take);
          if (wrc != kOk) {
            write_failed = true;
            return wrc;
          }
        } else {
          std::memcpy(memory + written, buffer.data(), take);
          *memory_used += take;
        }
      }
      if (rc == kOk && got == 0) rc = kErrReadFault;
    }
    written += take;
    if (rc == kErrHandleEof) {
      failure_cause = written == 0 ? "it lies past the end of the source (an image cut short?)"
                                   : "the source ends inside it (an image cut short?): " +
                                         std::to_string(written) + " of its " +
                                         std::to_string(size) + " bytes were there to copy";
      return rc;
    }
    if (rc != kOk) return rc;
    int percent = static_cast<int>(written * 100 / goal);
    int answer = progress(percent);
    if (answer != 0) return answer;
  }
  return EndOfCopy();
}

Destination* CopyOut::DestinationFor(const std::filesystem::path& path,
                                     std::unique_ptr<Destination>* own) {
  for (Destination* d : {walk_destination_, CurrentDestination()}) {
    if (d != nullptr && d->Holds(path)) return d;
  }
  // A caller outside a copy run (or writing outside its folder) has the folder the path lies
  // in as the one it chose.
  *own = std::make_unique<Destination>(path.parent_path());
  return own->get();
}

int CopyOut::CopyFoundFile(const FoundFileRecord& record, const std::filesystem::path& path) {
  std::unique_ptr<Destination> own;
  Destination* destination = DestinationFor(path, &own);
  platform::Handle handle;
  std::filesystem::path used;
  if (record.IsDirectory) {
    int rc = destination->OpenFolder(path, &handle, &used);
    if (rc != kOk) {
      Report(100, rc, path);
      if (walk_destination_ != nullptr) ReportFilesBelow(record, path, rc);
      return rc;
    }
    platform::Close(handle);
    queue_.push_back({record, used});
    return kOk;
  }
  PendingFile pending;
  const auto same = [&](platform::Handle existing, uint64_t size) {
    return HoldsRecord(record, existing, size);
  };
  int rc = destination->CreateFile(path, kRecoveredFileMode, same, &pending, &used);
  if (rc == kErrAlreadyExists) {
    already_there = true;
    const int answer = Report(100, kOk, used);
    already_there = false;
    return answer;
  }
  if (rc != kOk) {
    Report(100, rc, path);
    return rc;
  }
  return CopyInto(record, pending.handle(), used, &pending);
}

bool CopyOut::HoldsRecord(const FoundFileRecord& record, platform::Handle existing,
                          uint64_t size) {
  if (size != record.Size) return false;
  if (size == 0) return true;
  // A copy keeps the found file's time (within the two seconds of a FAT destination).
  const int64_t modified = FiletimeToUnixNanoseconds(record.Modified);
  int64_t has = 0;
  constexpr int64_t kTwoSeconds = 2'000'000'000;
  if (modified >= 0 && (platform::GetModifiedTime(existing, &has) != kOk ||
                        has < modified - kTwoSeconds || has > modified + kTwoSeconds)) {
    return false;
  }
  // And its first bytes (up to one copy buffer's worth) are the found file's.
  std::unique_ptr<FileDataSource> source;
  if (open_data_(record, &source) != kOk || !source) return false;
  const size_t piece = source->PieceSize();
  const size_t compare = static_cast<size_t>(std::min<uint64_t>(size, piece));
  std::vector<uint8_t> found(compare + piece);
  size_t have = 0;
  int rc = kOk;
  // A piece never runs across the end of a run of clusters, so several may be needed.
  while (rc == kOk && have < compare) {
    size_t got = 0;
    rc = source->ReadPiece(found.data() + have, &got);
    if (got == 0) break;
    have += got;
  }
  BeginFile();
  if (have < compare) return false;
  std::vector<uint8_t> held(compare);
  size_t read = 0;
  return platform::ReadAt(existing, held.data(), compare, 0, &read) == kOk && read == compare &&
         std::memcmp(held.data(), found.data(), compare) == 0;
}

void CopyOut::ReportFilesBelow(const FoundFileRecord& folder, const std::filesystem::path& path,
                               int error) {
  // Bounds for damaged metadata: a folder that holds itself, or millions of entries.
  constexpr size_t kMaxReported = size_t{1} << 20;
  constexpr uint32_t kMaxDepth = 4096;
  const std::string cause = "its folder " + path.string() + " could not be made (" +
                            ErrorText(error) + ")";
  std::deque<QueueItem> todo{{folder, path}};
  RecordList children;
  size_t reported = 0;
  while (!todo.empty()) {
    const QueueItem item = std::move(todo.front());
    todo.pop_front();
    const uint32_t depth = DepthOf(item.destination, base_depth_);
    children.clear();
    if (depth > kMaxDepth || engine_->ListChildren(&item.record, depth, &children) != kOk) continue;
    for (const FoundFileRecord& child : children) {
      if (++reported > kMaxReported) return;
      std::filesystem::path at = item.destination / SafeComponent(RecordName(child));
      if (child.IsDirectory) {
        todo.push_back({child, std::move(at)});
        continue;
      }
      failure_cause = cause;
      if (Report(100, error, at) == kCancelled) return;
    }
  }
}

int CopyOut::CopyInto(const FoundFileRecord& record, platform::Handle file,
                      const std::filesystem::path& path, PendingFile* pending) {
  std::unique_ptr<FileDataSource> source;
  BeginFile();
  int rc = open_data_(record, &source);
  // A file being made is reported whole only once it has its name.
  if (rc == kOk && record.Size == 0) {
    if (pending == nullptr) rc = Report(100, 0, path);
  } else if (rc == kOk) {
    size_t unused = 0;
    rc = Pump(*source, record.Size, file, nullptr, 0, &unused, [&](int percent) {
      return percent == 100 && pending != nullptr ? 0 : Report(percent, 0, path);
    });
  }
  if (pending == nullptr) {
    // The callback's own stop is not reported back to it; every other failure ends the file.
    if (rc > 0) Report(100, rc, path);
    return rc;
  }
  uint64_t written = 0;
  if (platform::GetSize(file, &written) != kOk) written = 0;
  std::filesystem::path at = path;
  int kept = kOk;
  if (rc == kOk || (rc > 0 && !write_failed && written >= record.Size)) {
    // Whole, or read to its end with unreadable sectors written as zeros (the failure says
    // how many): the file takes its name, with the found file's times where they are known
    // (photo libraries and backups sort by them).
    platform::SetFileTimes(file, FiletimeToUnixNanoseconds(record.Accessed),
                           FiletimeToUnixNanoseconds(record.Modified));
    kept = pending->Keep(&at);
  } else if (rc < 0) {
    pending->Discard();  // stopped by the user: the file in work is not one of the copies
  } else if (write_failed) {
    pending->Discard();
    failure_cause = CopyFailureText(rc) + "; what was written of it was removed";
  } else if (written == 0) {
    pending->Discard();
    failure_cause = CopyFailureText(rc) + "; nothing of it could be read, so no file was written";
  } else {
    // The source gave out before the file's end (an image cut short, a disk gone): what was
    // read is kept, under a name that says it is not the whole file.
    std::filesystem::path partial;
    failure_cause = CopyFailureText(rc);
    kept = pending->KeepAsPartial(&partial);
    if (kept == kOk) {
      failure_cause += "; what was read (" + Counted(written, "byte") + ") is kept as " +
                       partial.filename().string();
    }
  }
  if (kept != kOk) {
    pending->Discard();
    failure_cause = "it could not be given its name (" + ErrorText(kept) + ")";
    rc = kept;
  }
  if (rc >= 0) {
    // The answer to a whole file's report may stop the run (Ctrl-C once the file is whole).
    const int answer = Report(100, rc, at);
    if (rc == kOk && answer != 0) rc = answer;
  }
  return rc;
}

int CopyOut::WriteFoundFileTo(const FoundFileRecord& record, platform::Handle out) {
  if (record.IsDirectory) return kErrInvalidParameter;
  return CopyInto(record, out, RecordName(record));
}

int CopyOut::Recover(const FoundFileRecord* record, const std::filesystem::path& destination,
                     int base_depth) {
  if (record == nullptr) return kErrInvalidParameter;
  if (!record->IsDirectory) return CopyFoundFile(*record, destination);
  // The whole tree goes through one destination, so that a folder below it that is swapped
  // for a link while the copy runs is never followed.
  std::unique_ptr<Destination> own;
  walk_destination_ = DestinationFor(destination, &own);
  base_depth_ = base_depth;
  struct Reset {
    Destination** d;
    ~Reset() { *d = nullptr; }
  } reset{&walk_destination_};
  queue_.clear();
  placed_.clear();
  int result = CopyFoundFile(*record, destination);
  if (result != kOk) return result;
  placed_.placed.insert(queue_.back().destination.native());
  RecordList children;
  while (!queue_.empty()) {
    QueueItem item = std::move(queue_.front());
    queue_.pop_front();
    const std::filesystem::path& folder = item.destination;
    children.clear();
    result = engine_->ListChildren(&item.record, DepthOf(folder, base_depth), &children);
    if (result != kOk) continue;
    for (const FoundFileRecord& child : children) {
      const auto given = [this](const std::filesystem::path& p) {
        return placed_.placed.count(p.native()) != 0;
      };
      std::filesystem::path path =
          FreePath(folder, SafeComponent(RecordName(child)), given, &placed_);
      placed_.placed.insert(path.native());
      result = CopyFoundFile(child, path);
      if (result == kCancelled) {
        queue_.clear();
        return kCancelled;
      }
    }
  }
  return result;
}

int CopyOut::Preview(const FoundFileRecord* record, std::filesystem::path* preview_path,
                     uint8_t* buffer, uint32_t* length, PreviewProgressFn fn, void* user) {
  uint32_t capacity = *length;
  *length = 0;
  if (record == nullptr) {
    if (fn) fn(user, 100, kErrInvalidParameter);
    return kErrInvalidParameter;
  }
  std::string_view name = RecordName(*record);
  std::string_view ext = NameExtension(name);
  std::filesystem::path folder = ScanLogStore::Instance().directory();
  std::filesystem::path file_path;
  if (ExtensionInList(ext, kAudioList) || ExtensionInList(ext, kVideoList)) {
    file_path = folder / "tmp.avi";
  } else if (ExtensionInList(ext, kPhotoList)) {
    file_path = folder / "tmp.jpg";
  } else if (ExtensionInList(ext, kPreviewDocumentList)) {
    file_path = folder / SafeComponent(name);
  }
  platform::Handle file = platform::kInvalidHandle;
  if (!file_path.empty() && file_path.native().size() < kMaxPreviewPath &&
      platform::CreateFolders(folder) == kOk) {
    *preview_path = file_path;
    platform::DeleteFile(file_path);
    int rc = platform::OpenForWrite(file_path, true, true, kPreviewFileMode, &file);
    if (rc != kOk) {
      preview_path->clear();
      if (fn) fn(user, 100, rc);
      return rc;
    }
  }
  std::unique_ptr<FileDataSource> source;
  BeginFile();
  int rc = open_data_(*record, &source);
  size_t used = 0;
  if (rc == kOk && record->Size > 0) {
    rc = Pump(*source, record->Size, file, buffer, capacity, &used,
              [&](int percent) { return fn ? fn(user, percent, 0) : 0; });
  }
  if (rc > 0 && fn) fn(user, 100, rc);
  if (file != platform::kInvalidHandle) {
    platform::Close(file);
    if (rc != kOk) {
      platform::DeleteFile(file_path);
      preview_path->clear();
    }
    used = 0;
  }
  *length = static_cast<uint32_t>(used);
  return rc;
}

}  // namespace korvalin::core

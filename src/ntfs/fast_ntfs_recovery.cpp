/*
 * Lists deleted files and folders of an NTFS volume by scanning its MFT into a found-file catalog,
 * and later opens their data and walks free clusters. The Open methods attach the device and
 * volume. Scan then reads the MFT in chunks; HandleDeletedRecord files each deleted file under a
 * folder id from WalkParents and queues the folders it meets. HandleFolder then writes each queued
 * folder. Folder facts come from InfoOf's per-scan cache. A parent slot that no longer holds the
 * folder it was referred to as gets a lost-folder id past the MFT's record count.
 */
#include "ntfs/fast_ntfs_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "ntfs/compressed_stream.h"
#include "ntfs/content_check.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::ntfs {

namespace {

// Records read per MFT chunk during a scan.
constexpr uint32_t kChunkRecords = 1024;
// Seconds between two estimates of the time left.
constexpr int kEstimateSeconds = 5;

}  // namespace

// Keeps the first file-name attribute that parses. A DOS-namespace name is replaced by the first
// later non-DOS name, and the walk stops as soon as a non-DOS name is held. Returns false when no
// name parses.
bool PreferredFileName(const uint8_t* record, size_t size, FileName* out) {
  AttributeWalker walker(record, size);
  AttributeView a;
  bool have = false;
  while (walker.Next(&a)) {
    if (a.type != kAttrFileName) continue;
    FileName fn;
    if (!ParseFileName(a, &fn)) continue;
    if (!have) {
      *out = std::move(fn);
      have = true;
    } else if (out->name_space == kNamespaceDos && fn.name_space != kNamespaceDos) {
      *out = std::move(fn);
    }
    if (out->name_space != kNamespaceDos) break;
  }
  return have;
}

bool ReportedFileName(NtfsVolume& volume, const uint8_t* record, FileName* out) {
  const size_t size = volume.record_size();
  if (PreferredFileName(record, size, out)) return true;
  // A record with many attributes may keep its names in extension records.
  AttributeWalker walker(record, size);
  AttributeView a;
  bool have_list = false;
  while (!have_list && walker.Next(&a)) have_list = a.type == kAttrAttributeList;
  std::vector<uint8_t> entries;
  if (!have_list || !volume.ReadAttributeList(a, &entries)) return false;
  const RecordHeader header = ReadRecordHeader(record);
  const uint32_t base = header.number;
  std::vector<uint8_t> ext;
  std::vector<uint32_t> emptied;  // extension records that no longer hold a live name
  for (size_t pos = 0; pos + kAlHeaderSize <= entries.size();) {
    const uint8_t* e = entries.data() + pos;
    uint32_t type = le32(e, kAlType);
    uint16_t length = le16(e, kAlLength);
    // A zero type, a type above the file-name type, or a length that cannot fit in what is left
    // ends the walk.
    if (type == 0 || type > kAttrFileName || length < kAlHeaderSize ||
        length > entries.size() - pos) {
      break;
    }
    pos += length;
    uint32_t number = static_cast<uint32_t>(le64(e, kAlReference) & kRecordNumberMask);
    // Entries pointing back at the base record are skipped, because PreferredFileName has already
    // searched it.
    if (type != kAttrFileName || number == base ||
        !volume.ReadExtensionRecord(number, base, &ext)) {
      continue;
    }
    if (PreferredFileName(ext.data(), ext.size(), out)) return true;
    // An extension record that is no longer in use is kept for the second pass, which looks for
    // removed names.
    if (!(ReadRecordHeader(ext.data()).flags & kRecFlagInUse)) emptied.push_back(number);
  }
  // A deleted file whose only name was removed from its extension record: the name's bytes are
  // usually still there.
  if (header.flags & kRecFlagInUse) return false;
  for (uint32_t number : emptied) {
    if (volume.ReadExtensionRecord(number, base, &ext) &&
        RemovedFileName(ext.data(), ext.size(), out) &&
        (volume.RecordCount() == 0 || out->parent < volume.RecordCount())) {
      return true;
    }
  }
  return false;
}

CFastNtfsRecovery::CFastNtfsRecovery() : CCatalogueEngine(core::kEngineQuickNtfs) {}

// The whole image is taken from sector 0; a partial last sector is dropped by the division.
int CFastNtfsRecovery::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  uint64_t size = 0;
  int rc = disk::GetImageFileSize(image, &size);
  if (rc != kOk) return rc;
  return OpenRange(image, 0, size / disk::kImageSectorSize, drive);
}

int CFastNtfsRecovery::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  std::filesystem::path path = platform::DiskDevicePath(disk);
  if (path.empty()) return kErrFileNotFound;
  return OpenRange(path, start, count, drive);
}

int CFastNtfsRecovery::OpenRange(const std::filesystem::path& device, uint64_t start,
                                 uint64_t count, uint16_t drive) {
  // open_ stays false until the volume opens. open_error_ keeps the failure so that Scan can
  // report it.
  open_ = false;
  drive_ = drive;
  device_.Close();
  int rc = disk::OpenDevicePath(device, &device_);
  open_error_ = rc;
  if (rc != kOk) return rc;
  rc = volume_.Open(&device_, start, count);
  open_ = rc == kOk;
  open_error_ = rc;
  return rc;
}

int CFastNtfsRecovery::Scan(const std::string* saved_name) {
  folders_.clear();
  folder_set_.clear();
  parent_cache_.clear();
  lost_id_by_slot_.clear();
  lost_slot_by_id_.clear();
  // Lost-folder ids start at the record count, so they never equal a real record number.
  next_lost_id_ = volume_.RecordCount();
  // A saved catalogue is loaded in place of a scan.
  if (saved_name != nullptr && !saved_name->empty()) return OpenCatalogue(*saved_name);
  if (!open_) {
    // Nothing could be scanned (no device, or no usable MFT): that is not "nothing found".
    return open_error_ != kOk ? open_error_ : kErrInvalidHandle;
  }
  int rc =
      OpenCatalogue(core::CatalogueName("Fast_", static_cast<int64_t>(volume_.start_sector())));
  if (rc != kOk) return rc;
  core::CFoundFileCatalog& catalog = *this->catalog();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  Clock::time_point last_estimate = started;
  int64_t seconds_left = -1;
  const uint32_t record_size = volume_.record_size();
  const uint64_t total = volume_.RecordCount();
  std::vector<uint8_t> chunk;
  try {
    // A failed allocation throws bad_alloc, which is reported as kErrNotEnoughMemory.
    chunk.resize(size_t{kChunkRecords} * record_size);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }

  for (uint64_t first = 0; first < total; first += kChunkRecords) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunkRecords, total - first));
    if (volume_.ReadMft(first * record_size, size_t{n} * record_size, chunk.data()) == kOk) {
      HandleChunk(chunk.data(), first, n);
    } else {
      // A bad sector (or the cut-off end of an image) inside the chunk: read it record by
      // record, skip what cannot be read and keep everything else.
      for (uint32_t i = 0; i < n; ++i) {
        if (volume_.ReadMft((first + i) * record_size, record_size, chunk.data()) == kOk) {
          HandleChunk(chunk.data(), first + i, 1);
        }
      }
    }
    uint64_t done = first + n;
    Clock::time_point now = Clock::now();
    // The time left is estimated only while share() returns 100, and at most every 5 seconds. For
    // example, 50,000 records in 10 s gives a rate of 5000; with 100,000 records left, that is 20
    // s. seconds_left stays -1 until the first estimate.
    if (share() == 100 && now - last_estimate >= std::chrono::seconds(kEstimateSeconds)) {
      int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - started).count();
      uint64_t rate = std::max<uint64_t>(1, done / std::max<int64_t>(1, seconds));
      seconds_left = static_cast<int64_t>((total - done) / rate);
      last_estimate = now;
    }
    // total is nonzero here, since the loop runs only when total > 0.
    int answer = ReportScan(static_cast<int>(done * 100 / total), seconds_left);
    // A nonzero answer stops the scan, after the catalog is flushed, and is returned as it is.
    if (answer != 0) {
      catalog.Flush();
      return answer;
    }
  }

  // Folders met on the walks; walks from these folders may add more, which are visited too.
  for (size_t i = 0; i < folders_.size(); ++i) {
    try {
      HandleFolder(folders_[i]);
    } catch (const std::exception&) {
    }
  }
  rc = catalog.Flush();
  if (rc != kOk) return rc;
  return ReportScan(100, 0);
}

void CFastNtfsRecovery::HandleChunk(uint8_t* chunk, uint64_t first, uint32_t n) {
  const uint32_t record_size = volume_.record_size();
  for (uint32_t i = 0; i < n; ++i) {
    try {
      HandleDeletedRecord(chunk + size_t{i} * record_size, static_cast<uint32_t>(first + i));
    } catch (const std::exception&) {
      // One record that cannot be handled is skipped; the scan goes on.
    }
  }
}

void CFastNtfsRecovery::HandleDeletedRecord(uint8_t* record, uint32_t number) {
  const uint32_t size = volume_.record_size();
  // System records are never reported.
  if (number <= kLastSystemRecord) return;
  if (!HasFileSignature(record, size)) return;
  RecordHeader h = ReadRecordHeader(record);
  // Extension records carry no name of their own.
  if (h.base_reference != 0) return;
  // A deleted folder has the directory flag set and the in-use flag clear.
  const bool deleted_folder = (h.flags & (kRecFlagInUse | kRecFlagDirectory)) == kRecFlagDirectory;
  // In use, or a folder still in use: nothing was deleted here.
  if (h.flags != 0 && !deleted_folder) return;
  // The fixups must be applied before any name is parsed from the record.
  if (!ApplyFixups(record, size)) return;
  FileName fn;
  if (!ReportedFileName(volume_, record, &fn)) return;
  if (deleted_folder) {
    // Listed with the folders, whether or not a deleted file lies in it.
    AddFolder(number);
    return;
  }

  FileData data;
  bool have_data = volume_.LocateData(record, &data) == kOk;
  uint32_t parent_id = kMftRecordRoot;
  // WalkParents also queues each folder it passes for HandleFolder.
  uint32_t depth = WalkParents(fn.parent, fn.parent_sequence, &parent_id);
  bool content_ok = true;
  // An exception from the content check leaves content_ok true.
  try {
    content_ok = CheckFoundFileContent(volume_, fn.name, data);
  } catch (const std::exception&) {
  }

  core::FoundFileRecord* r = catalog()->NewRecord();
  if (r == nullptr) return;
  r->Drive = drive_;
  r->Engine = core::kEngineQuickNtfs;
  r->IsDirectory = 0;
  r->ContentOk = content_ok ? 1 : 0;
  r->OwnId = number;
  r->ClusterSize = volume_.cluster_size();
  r->Created = fn.created;
  r->Accessed = fn.accessed;
  r->Modified = fn.modified;
  // Without located data, the size comes from the file-name attribute.
  r->Size = have_data ? data.size : fn.real_size;
  r->Aux = 0;
  r->MetaLba = volume_.RecordSector(number);
  r->PartitionLba = volume_.start_sector();
  core::SetRecordName(r, fn.name);
  catalog()->AddChild(core::RelationKey(depth, parent_id), r->RecordNo, number, nullptr);
}

void CFastNtfsRecovery::AddFolder(uint32_t number) {
  // folder_set_ keeps a number from being queued twice, and folders_ keeps the order in which
  // folders were first met.
  if (folder_set_.insert(number).second) folders_.push_back(number);
}

// Facts about one record number, read once per scan into the shared record_ buffer. is_folder and
// a parent are set only for a directory base record with a reportable name; system record numbers
// and unreadable records are never read as folders.
const CFastNtfsRecovery::ParentInfo& CFastNtfsRecovery::InfoOf(uint32_t number) {
  auto it = parent_cache_.find(number);
  if (it != parent_cache_.end()) return it->second;
  ParentInfo info;
  if (number > kLastSystemRecord && volume_.ReadRecord(number, &record_) == kOk) {
    const RecordHeader h = ReadRecordHeader(record_.data());
    info.in_use = (h.flags & kRecFlagInUse) != 0;
    info.sequence = h.sequence;
    FileName fn;
    if ((h.flags & kRecFlagDirectory) && h.base_reference == 0 &&
        ReportedFileName(volume_, record_.data(), &fn)) {
      info.is_folder = true;
      info.parent = fn.parent;
      info.parent_sequence = fn.parent_sequence;
    }
  }
  return parent_cache_.emplace(number, info).first->second;
}

// The first call for a slot fixes its id. A slot that still holds some other folder gets a fresh
// id past the MFT, so that folder and the lost one stay apart. Otherwise the slot number itself is
// the id. Both maps record the pair.
uint32_t CFastNtfsRecovery::LostFolderId(uint32_t slot) {
  auto it = lost_id_by_slot_.find(slot);
  if (it != lost_id_by_slot_.end()) return it->second;
  uint32_t id = slot;
  // Only when the MFT leaves numbers free past its end; otherwise the two folders share one.
  if (InfoOf(slot).is_folder && next_lost_id_ <= UINT32_MAX) {
    id = static_cast<uint32_t>(next_lost_id_++);
  }
  lost_id_by_slot_.emplace(slot, id);
  lost_slot_by_id_.emplace(id, slot);
  return id;
}

uint32_t CFastNtfsRecovery::FolderIdFor(uint32_t number, uint16_t sequence) {
  if (number == kMftRecordRoot) return number;
  const ParentInfo& info = InfoOf(number);
  // The slot keeps its own number only when it is a folder and SameFolderReference accepts its use
  // flag and sequence for the reference's sequence.
  if (info.is_folder && SameFolderReference(info.in_use, info.sequence, sequence)) return number;
  return LostFolderId(number);
}

// Depth counts the folders from the parent up to the root, not counting the root. For a file in A,
// inside B, inside the root, this gives 2 with parent_id A. The walk also stops on a cycle, at
// kMaxFolderDepth, or at a lost folder.
uint32_t CFastNtfsRecovery::WalkParents(uint32_t parent, uint16_t sequence, uint32_t* parent_id) {
  uint32_t depth = 0;
  std::unordered_set<uint32_t> visited;
  uint32_t id = FolderIdFor(parent, sequence);
  *parent_id = id;
  while (id != kMftRecordRoot && depth < kMaxFolderDepth) {
    if (!visited.insert(id).second) break;
    AddFolder(id);
    ++depth;
    // Lost folders are placed directly under the root by AppendLostFolder, so the walk ends there.
    if (lost_slot_by_id_.count(id) != 0) break;
    const ParentInfo& info = InfoOf(id);
    id = FolderIdFor(info.parent, info.parent_sequence);
  }
  return depth;
}

core::FoundFileRecord* CFastNtfsRecovery::NewFolderRecord(uint32_t number, uint32_t cluster_size) {
  core::FoundFileRecord* r = catalog()->NewRecord();
  if (r == nullptr) return nullptr;
  r->Drive = drive_;
  r->Engine = core::kEngineQuickNtfs;
  r->IsDirectory = 1;
  r->ContentOk = 1;
  r->OwnId = number;
  r->ClusterSize = cluster_size;
  return r;
}

void CFastNtfsRecovery::AppendLostFolder(uint32_t id, uint32_t slot) {
  // Lost folders sit at depth 0 under the root and are named after their slot, with no cluster
  // size.
  core::FoundFileRecord* r = NewFolderRecord(id, core::kNoClusterSize);
  if (r == nullptr) return;
  std::string name = core::LostFolderName(slot);
  core::SetRecordName(r, name);
  catalog()->AddChild(core::RelationKey(0, kMftRecordRoot), r->RecordNo, id, r->Name);
}

void CFastNtfsRecovery::HandleFolder(uint32_t number) {
  // A slot that no longer holds the folder its references meant (another file, another folder,
  // garbage, a system record) is shown as a lost folder at the top level, so that the files
  // filed under it stay reachable.
  auto lost = lost_slot_by_id_.find(number);
  if (lost != lost_slot_by_id_.end()) {
    AppendLostFolder(number, lost->second);
    return;
  }
  FileName fn;
  // A number that is not a folder, cannot be read, or has no reportable name becomes a lost folder
  // named after its own number.
  if (!InfoOf(number).is_folder || volume_.ReadRecord(number, &record_) != kOk ||
      !ReportedFileName(volume_, record_.data(), &fn)) {
    AppendLostFolder(number, number);
    return;
  }
  uint32_t parent_id = kMftRecordRoot;
  // This walk can queue more folders, which Scan's loop then visits.
  uint32_t depth = WalkParents(fn.parent, fn.parent_sequence, &parent_id);
  core::FoundFileRecord* r = NewFolderRecord(number, volume_.cluster_size());
  if (r == nullptr) return;
  r->Created = fn.created;
  r->Accessed = fn.accessed;
  r->Modified = fn.modified;
  r->Size = fn.real_size;
  r->Aux = 0;
  r->MetaLba = volume_.RecordSector(number);
  r->PartitionLba = volume_.start_sector();
  core::SetRecordName(r, fn.name);
  catalog()->AddChild(core::RelationKey(depth, parent_id), r->RecordNo, number, r->Name);
}

int CFastNtfsRecovery::OpenData(const core::FoundFileRecord& record,
                                std::unique_ptr<core::FileDataSource>* out) {
  if (!open_) return kErrInvalidParameter;
  std::vector<uint8_t> rec;
  // The record is read again when the copy starts, since the slot may have changed since the scan.
  int rc = volume_.ReadRecord(record.OwnId, &rec);
  if (rc < 0) return kErrInvalidParameter;  // the slot no longer holds a file record
  if (rc != kOk) return rc;
  // A slot taken by a file in use holds someone else's data now.
  if (ReadRecordHeader(rec.data()).flags & kRecFlagInUse) return kErrInvalidParameter;
  FileData data;
  if (volume_.LocateData(rec.data(), &data) != kOk) return kErrInvalidParameter;
  // Encrypted bytes are useless without the owner's key: fail rather than write ciphertext.
  if (data.encrypted()) return kErrEncrypted;
  if (data.resident) {
    *out = std::make_unique<core::MemoryDataSource>(std::move(data.bytes));
    return kOk;
  }
  // Compressed streams are decoded one compression unit at a time. Other non-resident streams are
  // read from extents.
  if (data.compressed()) return CompressedDataSource::Open(volume_, std::move(data), out);
  std::vector<core::Extent> extents;
  uint64_t cut_at = UINT64_MAX;
  rc = volume_.DataExtents(data, &extents, &cut_at);
  if (rc != kOk) return rc;
  *out = std::make_unique<core::ExtentDataSource>(device_, device_.sector_size,
                                                  std::move(extents), cut_at);
  return kOk;
}

int CFastNtfsRecovery::LoadVolumeBitmap() {
  if (!open_) return kErrInvalidParameter;
  std::vector<uint8_t> rec;
  int rc = volume_.ReadRecord(kMftRecordBitmap, &rec);
  if (rc < 0) return kErrInvalidParameter;
  if (rc != kOk) return rc;
  FileData data;
  if (volume_.LocateData(rec.data(), &data) != kOk) return kErrInvalidParameter;
  // One bit per cluster, capped by the stream's size. For example, 1,000,001 clusters need 125,001
  // bytes.
  uint64_t wanted = std::min<uint64_t>(data.size, (volume_.total_clusters() + 7) / 8);
  std::vector<uint8_t> bitmap(static_cast<size_t>(wanted));
  if (data.resident) {
    std::copy_n(data.bytes.begin(), std::min<size_t>(data.bytes.size(), bitmap.size()),
                bitmap.begin());
  } else {
    size_t filled = 0;
    const uint64_t cluster = volume_.cluster_size();
    for (const DataRun& r : data.runs) {
      if (filled == bitmap.size()) break;
      size_t n =
          static_cast<size_t>(std::min<uint64_t>(r.length * cluster, bitmap.size() - filled));
      // Sparse runs are skipped but still counted, so their bytes stay zero.
      if (!r.sparse) {
        rc = volume_.ReadVolumeBytes(r.lcn * cluster, n, bitmap.data() + filled);
        if (rc != kOk) return rc;
      }
      filled += n;
    }
    // When the runs end early, the bitmap is cut to the bytes actually covered.
    bitmap.resize(filled);
  }
  bitmap_ = std::move(bitmap);
  return kOk;
}

// position and length are in volume sectors. Returns 1 with the next free run, starting at or
// after *position, or 0 when none is left. Clusters past the bitmap are never treated as free.
int CFastNtfsRecovery::GetNextFreeRun(uint64_t* position, uint64_t* length) {
  *length = 0;
  const uint64_t count = volume_.sector_count();
  const uint64_t per_cluster =
      std::max<uint64_t>(1, volume_.cluster_size() / std::max<uint32_t>(1, device_.sector_size));
  // A position at or past the end is clamped to the end, with nothing found.
  if (*position >= count) {
    *position = count;
    return 0;
  }
  const uint64_t bits = uint64_t{bitmap_.size()} * 8;
  // Cluster c is bit c % 8 of byte c / 8, counting from the low bit.
  auto allocated = [&](uint64_t c) { return (bitmap_[c / 8] >> (c % 8)) & 1; };
  uint64_t cluster = *position / per_cluster;
  if (cluster < bits && allocated(cluster)) {
    uint64_t c = cluster;
    while (c < bits && allocated(c)) {
      // A fully set byte at a byte boundary is skipped in one step. For example, with c = 16 and
      // byte 2 equal to 0xFF, c becomes 24.
      if (c % 8 == 0 && bitmap_[c / 8] == 0xFF) {
        c += 8;
      } else {
        ++c;
      }
    }
    if (c >= bits) return 0;  // nothing free from here on
    *position += (c - cluster) * per_cluster;
    cluster = c;
  }
  uint64_t c = cluster;
  while (c < bits && !allocated(c)) {
    if (c % 8 == 0 && bitmap_[c / 8] == 0) {
      c += 8;
    } else {
      ++c;
    }
  }
  c = std::min(c, bits);
  *length = (c - cluster) * per_cluster;
  if (*position >= count) {
    *length = 0;
  } else if (*length > count - *position) {
    *length = count - *position;
  }
  return *length > 0 ? 1 : 0;
}

}  // namespace korvalin::ntfs

#include "filetype/file_type_recovery.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/scan_log_store.h"
#include "filetype/formats.h"
#include "platform/platform.h"

namespace korvalin::filetype {

namespace {

constexpr TypeCode kContinueInside[] = {
    TypeCode::kDoc, TypeCode::kOle, TypeCode::kXls, TypeCode::kPpt, TypeCode::kWav,
    TypeCode::kAvi, TypeCode::kWmv, TypeCode::kSwf, TypeCode::kBmp, TypeCode::kCab,
    TypeCode::kTtf, TypeCode::kIco, TypeCode::kWebp, TypeCode::kOtf};

}  // namespace

bool ScanContinuesInside(TypeCode code) {
  for (TypeCode c : kContinueInside) {
    if (c == code) return true;
  }
  return false;
}

void CFileTypeRecovery::DecodeInBackground(uint64_t start_sector, uint64_t length,
                                           uint32_t record_no) {
  FinishDecoding();
  decode_ctx_.sector_size = sector_size_;
  decode_ctx_.source = DeviceSource(device_);
  decode_ctx_.start_sector = start_sector;
  decode_ctx_.current_sector = start_sector;
  decode_ctx_.callback_result = 0;
  if (!decode_ctx_.AllocateBuffers()) return;  // not judged
  decoding_record_ = record_no;
  try {
    decoding_ = std::async(std::launch::async,
                           [this, length] { return JpegDecodesWhole(decode_ctx_, length); });
  } catch (const std::exception&) {
    // No thread to be had: decode here.
    if (!JpegDecodesWhole(decode_ctx_, length) && catalog() != nullptr) {
      catalog()->SetReserved10(record_no, kDamaged);
    }
  }
}

void CFileTypeRecovery::FinishDecoding() {
  if (!decoding_.valid()) return;
  const bool whole = decoding_.get();
  if (!whole && catalog() != nullptr) catalog()->SetReserved10(decoding_record_, kDamaged);
}

int CFileTypeRecovery::Flush() {
  FinishDecoding();
  return CCatalogueEngine::Flush();
}

bool IsDamagedCarvedFile(const core::FoundFileRecord& r) {
  return r.Engine == core::kEngineCarving && (r.Reserved10 & kDamaged) != 0;
}

CFileTypeRecovery::CFileTypeRecovery(CarvingContext& context)
    : CCatalogueEngine(core::kEngineCarving), ctx_(context) {}

CFileTypeRecovery::~CFileTypeRecovery() {
  FinishDecoding();
  decode_ctx_.ReleaseBuffers();
  ctx_.ReleaseBuffers();
  // The context outlives the engine: no length rule may call back into user data that goes
  // away with it.
  ctx_.progress = nullptr;
  ctx_.progress_user = nullptr;
}

int CFileTypeRecovery::OpenSource(const std::filesystem::path& path) {
  FinishDecoding();
  device_.Close();
  open_result_ = path.empty() ? kErrFileNotFound : disk::OpenDevicePath(path, &device_);
  if (open_result_ == kOk) sector_size_ = device_.sector_size;
  return open_result_;
}

int CFileTypeRecovery::OpenSavedOrNewCatalogue(const std::string& name) {
  FinishDecoding();
  // A saved scan whose folder lost this engine's catalogue (removed by hand) goes on with a
  // new catalogue in the same folder.
  if (name.empty()) {
    return OpenCatalogue(core::CatalogueName(kCatalogPrefix, static_cast<int64_t>(start_)));
  }
  int rc = OpenCatalogue(name);
  if (rc == kOk) AdoptUnlistedRecords();
  return rc;
}

void CFileTypeRecovery::AdoptUnlistedRecords() {
  // Records reach the record file as its buffer fills, their relations at the next flush: a
  // scan that was killed in between left records that no listing shows. Every carved file is a
  // child of the top, so each is given its relation back; the continued scan then knows them
  // and does not carve them again.
  core::CFoundFileCatalog& catalog = *this->catalog();
  const uint64_t top = core::RelationKey(0, RootFolderId());
  core::RecordList listed;
  catalog.ListUnder(top, &listed);
  std::unordered_set<uint32_t> known;
  // By value: the record is packed, and a reference to its field would be unaligned.
  for (const core::FoundFileRecord& r : listed) known.insert(uint32_t{r.RecordNo});
  const uint64_t total = catalog.TotalRecords();
  if (known.size() >= total) return;
  for (uint64_t n = 1; n <= total && n <= UINT32_MAX; ++n) {
    if (known.count(static_cast<uint32_t>(n)) == 0) {
      catalog.AddChild(top, static_cast<uint32_t>(n), 0, nullptr);
    }
  }
  catalog.Flush();
}

void CFileTypeRecovery::StartScanState() {
  // Transport-stream ranges and the flags carried between sectors belong to one scan.
  ctx_.ts_ranges.Clear();
  ctx_.ts_flag = false;
  ctx_.mts_flag = false;
}

int CFileTypeRecovery::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  return OpenRange(image, 0, 0, drive);
}

int CFileTypeRecovery::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  return OpenRange(platform::DiskDevicePath(disk), start, count, drive);
}

int CFileTypeRecovery::OpenRange(const std::filesystem::path& device, uint64_t start,
                                 uint64_t count, uint16_t drive) {
  drive_ = drive;
  start_ = start;
  count_ = count;
  int rc = OpenSource(device);
  if (rc == kOk &&
      (start_ >= device_.sector_count || count_ == 0 || count_ > device_.sector_count - start_)) {
    count_ = start_ < device_.sector_count ? device_.sector_count - start_ : 0;
  }
  int catalogue_rc = OpenSavedOrNewCatalogue("");
  StartScanState();
  // A catalogue that cannot be opened would make every find vanish; it is not a success.
  return rc != kOk ? rc : catalogue_rc;
}

int CFileTypeRecovery::ReopenOnDisk(uint32_t sector_size, int disk, const std::string& saved_name,
                                    uint16_t drive) {
  drive_ = drive;
  start_ = 0;
  count_ = 0;
  int rc = OpenSource(platform::DiskDevicePath(disk));
  sector_size_ = sector_size;
  int catalogue_rc = OpenSavedOrNewCatalogue(saved_name);
  StartScanState();
  return rc != kOk ? rc : catalogue_rc;
}

int CFileTypeRecovery::ReopenOnImage(uint32_t sector_size, const std::string& saved_name,
                                     uint16_t drive, const std::filesystem::path& image) {
  drive_ = drive;
  start_ = 0;
  count_ = 0;
  int rc = OpenSource(image);
  sector_size_ = sector_size;
  int catalogue_rc = OpenSavedOrNewCatalogue(saved_name);
  StartScanState();
  return rc != kOk ? rc : catalogue_rc;
}

int CFileTypeRecovery::SetCallbacks(core::ScanProgressFn scan, core::RecoverProgressFn recover,
                                    void* user, int share) {
  ctx_.progress = scan;
  ctx_.progress_user = user;
  ctx_.share = share;
  return CCatalogueEngine::SetCallbacks(scan, recover, user, share);
}

int CFileTypeRecovery::CarveAtSector(uint32_t sector_size, const uint8_t* bytes, size_t count,
                                     uint64_t start_sector, uint64_t sectors_done,
                                     uint64_t total_sectors, int32_t seconds_left,
                                     disk::SectorDevice& device, uint64_t* advance,
                                     uint64_t* found_count) {
  sector_size_ = sector_size;
  ScanProgress progress{sectors_done, total_sectors, seconds_left, *found_count};
  const uint64_t failed_before = device.failed_reads;
  // Text inside a file already carved (the strings of a document whose inside the scan goes
  // through) is part of that file.
  ctx_.inside_carved_file = start_sector < covered_until_;
  // Pictures are decoded beside the scan, through this engine's own handle on the source.
  ctx_.defer_decoding = device_.IsOpen() && device_.sector_size == sector_size;
  int rc =
      IdentifyAndMeasure(ctx_, sector_size, device, bytes, count, start_sector, progress, &carved_);
  ctx_.inside_carved_file = false;
  ctx_.defer_decoding = false;
  if (rc != kOk) return rc;
  // A length measured while the source vanished (a disk unplugged) would be cut short at the
  // first read that failed: the file is not kept, and the caller stops the scan here.
  if (device.failed_reads != failed_before && !disk::DeviceStillThere(device)) {
    return kErrNotReady;
  }

  // A size taken from a header field may claim more than the source holds; the record keeps
  // only what can be read back, so that its copy does not fail at the end of the partition.
  uint64_t end = device.sector_count;
  if (count_ != 0) end = std::min(end, start_ + count_);
  uint64_t length = carved_.length;
  if (start_sector < end) length = std::min(length, (end - start_sector) * sector_size);

  core::CFoundFileCatalog* catalog = this->catalog();
  if (catalog == nullptr) return kErrInvalidHandle;
  core::FoundFileRecord* r = catalog->NewRecord();
  if (r == nullptr) return kErrInvalidHandle;
  // NewRecord hands out a zeroed slot whose RecordNo is its place in the record file, which
  // stays right when a saved catalogue is reopened and appended to.
  r->Drive = drive_;
  r->Engine = core::kEngineCarving;
  r->IsDirectory = 0;
  r->ContentOk = 1;
  r->OwnId = 0;
  r->ClusterSize = core::kNoClusterSize;
  r->Size = length;
  r->MetaLba = start_sector;
  r->Reserved10 = carved_.damaged ? kDamaged : 0;
  core::SetRecordName(r, carved_.name);
  catalog->AddChild(core::RelationKey(0, RootFolderId()), r->RecordNo, 0, nullptr);
  if (ctx_.decode_later != 0) DecodeInBackground(start_sector, ctx_.decode_later, r->RecordNo);

  covered_until_ =
      std::max(covered_until_, start_sector + (length + sector_size - 1) / sector_size);
  if (ScanContinuesInside(carved_.code)) {
    *advance = 1;
  } else {
    // Never less than one sector, so that the caller always moves on.
    *advance = std::max<uint64_t>(1, (length + sector_size - 1) / sector_size);
  }
  *found_count += 1;
  return kOk;
}

int CFileTypeRecovery::ListChildren(const core::FoundFileRecord* parent, uint32_t depth,
                                    core::RecordList* out) {
  if (parent != nullptr || depth != 0) return kOk;
  FinishDecoding();
  return ListUnderKey(core::RelationKey(0, RootFolderId()), out);
}

int CFileTypeRecovery::CountFiles(const core::FoundFileRecord* dir, uint32_t depth,
                                  uint32_t* count) {
  *count = 0;
  if (dir != nullptr || depth != 0) return kOk;
  FinishDecoding();
  return CountUnderKey(core::RelationKey(0, RootFolderId()), count);
}

uint64_t CFileTypeRecovery::GetFoundCount() {
  return catalog() != nullptr ? catalog()->GetRecordCount() : 0;
}

int CFileTypeRecovery::OpenData(const core::FoundFileRecord& r,
                                std::unique_ptr<core::FileDataSource>* out) {
  if (!device_.IsOpen()) return open_result_ != kOk ? open_result_ : kErrInvalidHandle;
  if (sector_size_ == 0) return kErrInvalidParameter;
  if (r.Size == 0) return kOk;  // nothing to read
  uint64_t sectors = (r.Size + sector_size_ - 1) / sector_size_;
  std::vector<core::Extent> extents{{r.MetaLba, sectors, false}};
  *out = std::make_unique<core::ExtentDataSource>(device_, sector_size_, std::move(extents));
  return kOk;
}

int CFileTypeRecovery::SetCollectCallback(core::CollectProgressFn fn, void* user) {
  CCatalogueEngine::SetCollectCallback(fn, user);
  return catalog() != nullptr ? kOk : kErrInvalidParameter;
}

}  // namespace korvalin::filetype

// CFileTypeRecovery: the carving engine. It turns a sector whose content starts a known file
// type into a found-file record, and reads such files back for copy-out and preview. It never
// scans by itself: the combined deep engine reads the partition, hands it every sector that is
// not file-system metadata through CarveAtSector, and skips ahead by the advance it reports.
//
// Carved files have no folder: every record is filed under the root key (0, 0) and named
// "<start sector>.<extension>". The catalogue is "File_Type_<start>_<time>" in the current scan
// folder. Copy-out and preview read one contiguous range of sectors from the record's MetaLba.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "core/catalogue_engine.h"
#include "disk/sector_device.h"
#include "filetype/carving_context.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {

inline constexpr char kCatalogPrefix[] = "File_Type_";

// `Reserved10` of this engine's records: the file's content was checked and found broken (a
// picture that does not decode to its end, a checksum that fails): it is cut, overwritten in
// part or not what its header says.
inline constexpr uint32_t kDamaged = 1;
// Whether a record is a carved file found damaged.
bool IsDamagedCarvedFile(const core::FoundFileRecord& r);

// True for the types whose length comes from a header field (compound files, wav, avi, wmv,
// swf, bmp, cab, ttf, otf, ico, webp): the scan goes on at the next sector, so that a file stored inside
// one of them is found too. Every other carved file is skipped whole.
bool ScanContinuesInside(TypeCode code);

// Listing, paths, collect, copy-out and preview are those of core::CCatalogueEngine; the
// slots declared below answer differently for carved files.
class CFileTypeRecovery : public core::CCatalogueEngine {
 public:
  // `context` is the carving state the engine fills; the combined deep engine uses the
  // process-wide one. It must outlive the engine.
  explicit CFileTypeRecovery(CarvingContext& context = SharedCarvingContext());
  // Closes the catalogue (flushing it), releases the context's buffers, takes the scan
  // callback out of the context and closes the device.
  ~CFileTypeRecovery() override;

  // Open a new carving catalogue (named after the partition start, 0 for an image) and the
  // source that carved files are read back from. The catalogue is created even when the source
  // cannot be opened. Result: the source's open error, else the catalogue's.
  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // Also hands the scan callback, user data and share to the carving context, whose length
  // rules report progress while they read. Always 0.
  int SetCallbacks(core::ScanProgressFn scan, core::RecoverProgressFn recover, void* user,
                   int share) override;
  // Top level only: a parent or a nonzero depth lists nothing (carved files have no folders).
  int ListChildren(const core::FoundFileRecord* parent, uint32_t depth,
                   core::RecordList* out) override;
  int CountFiles(const core::FoundFileRecord* dir, uint32_t depth, uint32_t* count) override;
  // Records carved since the catalogue was opened (a reopened catalogue starts at 0; the
  // combined engine adds the count it saved).
  uint64_t GetFoundCount() override;
  // 87 when there is no catalogue yet, that is before an open (the callback is kept for the
  // next one).
  int SetCollectCallback(core::CollectProgressFn fn, void* user) override;

  // Identifies the sector `start_sector` (`count` bytes at `bytes`, read by the caller from
  // `device`) and, when a file of a carved type starts there, measures it, appends its record
  // and sets `advance` to the sectors the caller moves on by: 1 for types whose length is a
  // header field, the file's whole sectors otherwise. `found_count` is passed to progress
  // reports and counts the file.
  // Returns 0 when a file was carved; 87 when nothing is carved here and kCancelled when the
  // progress callback asked to stop while the length rule read (both leave `advance` as the
  // caller preset it); 21 when a read failed while measuring and the device no longer opens
  // (nothing is appended); 8 when the context's buffers cannot be allocated; the catalogue's
  // state (6) when no catalogue is open.
  // Allocates nothing once the context's buffers exist.
  // A file carved before (a continued scan meets it again, or it began before the point the
  // scan continues from) covers the sectors up to `until`: nothing is carved inside it, as when
  // it was carved.
  void NoteCovered(uint64_t until) { covered_until_ = std::max(covered_until_, until); }
  int CarveAtSector(uint32_t sector_size, const uint8_t* bytes, size_t count, uint64_t start_sector,
                    uint64_t sectors_done, uint64_t total_sectors, int32_t seconds_left,
                    disk::SectorDevice& device, uint64_t* advance, uint64_t* found_count);

  // Continue a saved scan: open disk number `disk` (or the image) for reading carved files back
  // and reopen the saved catalogue `saved_name` of the current scan folder, whose new records
  // follow the saved ones. Result: the source's open error, else the catalogue's.
  int ReopenOnDisk(uint32_t sector_size, int disk, const std::string& saved_name, uint16_t drive);
  int ReopenOnImage(uint32_t sector_size, const std::string& saved_name, uint16_t drive,
                    const std::filesystem::path& image);

  uint32_t sector_size() const { return sector_size_; }

  // Writes the buffered records, once the picture being decoded has its verdict.
  int Flush();

 protected:
  // Copy-out and preview read the record's Size bytes from MetaLba on.
  int OpenData(const core::FoundFileRecord& r, std::unique_ptr<core::FileDataSource>* out) override;
  // Every carved file is filed under RelationKey(0, 0).
  uint32_t RootFolderId() const override { return 0; }

 private:
  int OpenSource(const std::filesystem::path& path);
  // Opens the saved catalogue `name`, or without a name a new one for this range.
  int OpenSavedOrNewCatalogue(const std::string& name);
  void StartScanState();
  // Files the records of a reopened catalogue that have no relation under the top again.
  void AdoptUnlistedRecords();

  CarvingContext& ctx_;
  disk::SectorDevice device_;
  int open_result_ = kErrInvalidHandle;
  uint16_t drive_ = 0;
  uint64_t start_ = 0;
  // Sectors of the partition; 0 when not known (a reopened scan): the device's end bounds it.
  uint64_t count_ = 0;
  uint32_t sector_size_ = disk::kImageSectorSize;
  // Decodes the picture carved at `start_sector` (`length` bytes, record `record_no`) on a
  // thread of its own while the scan goes on; one at a time.
  void DecodeInBackground(uint64_t start_sector, uint64_t length, uint32_t record_no);
  // Waits for the picture being decoded and marks its record when it is damaged.
  void FinishDecoding();

  CarvedFile carved_;
  // One past the last sector of the files carved so far (the scan goes on inside some).
  uint64_t covered_until_ = 0;
  // The picture being decoded: its verdict to come (true: whole), and its record. The decoding
  // reads through `device_` and `decode_ctx_`, which nothing else uses during a scan.
  CarvingContext decode_ctx_;
  std::future<bool> decoding_;
  uint32_t decoding_record_ = 0;
};

}  // namespace korvalin::filetype

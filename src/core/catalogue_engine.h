// CCatalogueEngine: the part of an engine that keeps its finds in a catalogue. It owns the
// catalogue, the copy-out frame and the scan and collect callbacks, and answers once, for every
// such engine, the slots that only read the catalogue (ListChildren, CountFiles, GetFoundCount,
// GetFullPath, CollectByType) or copy through the frame (Recover, Preview). An engine adds what
// is its own: how it opens its source, its Scan, where a found file's bytes lie (OpenData) and
// the id of its root folder; it overrides a shared slot only where its answer really differs.
//
// Every engine answers these slots the same way:
// - Before there is a catalogue (no scan yet, or its catalogue could not be opened), each slot
//   answers "nothing found" with 0: empty listings, a count of 0, an empty path, nothing
//   collected. A null parent with a nonzero depth is 87 all the same.
// - A slot that reads the catalogue writes what is still buffered first; a failed write (now or
//   earlier) is its result, since what was not written cannot be read back.
// - Copy-out and preview take only file records this engine made: a folder record to preview
//   or a record of another engine is 87, and OpenData never sees either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/copy_out.h"
#include "core/file_recovery_parse.h"
#include "core/found_file_catalog.h"
#include "core/found_file_record.h"
#include "platform/error_codes.h"

namespace korvalin::core {

class CCatalogueEngine : public IFileRecoveryParse {
 public:
  // Closes the catalogue, writing what is still buffered.
  ~CCatalogueEngine() override;

  // Keeps the scan callback for ReportScan and gives the recover callback to the copy-out
  // frame; a later call replaces both. Always 0.
  int SetCallbacks(ScanProgressFn scan, RecoverProgressFn recover, void* user, int share) override;
  // The records filed under RelationKey(depth, parent's OwnId); a null parent, or one whose
  // OwnId is 0, stands for the root folder (RootFolderId).
  int ListChildren(const FoundFileRecord* parent, uint32_t depth, RecordList* out) override;
  int CountFiles(const FoundFileRecord* dir, uint32_t depth, uint32_t* count) override;
  // Records in the catalogue, those of an earlier session of a reopened catalogue included.
  uint64_t GetFoundCount() override;
  int GetFullPath(const FoundFileRecord& record, std::string* path) override;
  int Recover(const FoundFileRecord* record, const std::filesystem::path& destination,
              int base_depth) override;
  int Preview(const FoundFileRecord* record, std::filesystem::path* preview_path, uint8_t* buffer,
              uint32_t* length, PreviewProgressFn progress, void* user) override;
  int WriteFileTo(const FoundFileRecord& record, int out) override;
  // Kept for every later CollectByType, also when it comes before the catalogue. Always 0.
  int SetCollectCallback(CollectProgressFn fn, void* user) override;
  // 0, kCancelled when the collect callback stopped it (what was gathered stays in `out`), 30
  // when the record file could not be read, or the catalogue's write error.
  int CollectByType(const std::string& types, RecordList* out) override;

  // The open catalogue; null when there is none.
  CFoundFileCatalog* catalog() { return catalog_.get(); }
  // Writes the records found so far to the catalogue's files (a checkpoint of a long scan).
  // 0 without a catalogue, else the first write error since it was opened.
  int Flush() { return catalog_ ? catalog_->Flush() : kOk; }
  // The open catalogue's file name; empty when there is none.
  std::string catalogue_name() const { return catalog_ ? catalog_->name() : std::string(); }

 protected:
  // `engine` is the kind written into this engine's records; only those are copied out.
  explicit CCatalogueEngine(EngineKind engine);

  // Closes the catalogue in use, if any, and opens (or creates) `name` in the scan-log store's
  // current scan folder. 0, or the open's error, after which the engine has no catalogue.
  int OpenCatalogue(const std::string& name);

  // Empties the open catalogue: its files are removed and it is opened again, new, under the
  // same name in the same folder. For an engine that writes its whole catalogue in one go from
  // what a scan gathered. 0 without a catalogue, else the open's error.
  int StartCatalogueOver();

  // Calls the scan callback with this engine's share; 0 when there is none.
  int ReportScan(int percent, int64_t seconds_left);
  int share() const { return share_; }

  // The catalogue's listing and count under `key`, with a write error as their result; 0 and
  // nothing without a catalogue. For engines that override ListChildren or CountFiles.
  int ListUnderKey(uint64_t key, RecordList* out);
  int CountUnderKey(uint64_t key, uint32_t* count);

  // Where the bytes of `record` lie, for copy-out and preview: a source, 0 with none for an
  // empty file, or the reason they cannot be read. Called only with file records of this
  // engine.
  virtual int OpenData(const FoundFileRecord& record, std::unique_ptr<FileDataSource>* out) = 0;
  // The OwnId that the top level is filed under (at depth 0).
  virtual uint32_t RootFolderId() const = 0;

 private:
  // The catalogue with everything buffered written: 0 and null without one, else the write
  // error (with the catalogue all the same).
  int WrittenCatalogue(CFoundFileCatalog** catalog);
  // The copy-out frame's data opener: refuses folders and other engines' records.
  int OpenFoundData(const FoundFileRecord& record, std::unique_ptr<FileDataSource>* out);

  EngineKind engine_;
  std::unique_ptr<CFoundFileCatalog> catalog_;
  ScanProgressFn scan_fn_ = nullptr;
  void* user_ = nullptr;
  int share_ = 100;
  CollectProgressFn collect_fn_ = nullptr;
  void* collect_user_ = nullptr;
  CopyOut copy_out_;
};

}  // namespace korvalin::core

/*
 * Implements the catalogue-backed slots that every engine shares. OpenCatalogue or
 * StartCatalogueOver sets up the catalogue, and each read slot goes through WrittenCatalogue,
 * which flushes buffered records before anything is read back. The constructor builds the copy-out
 * frame around an opener lambda. That lambda routes every data request through OpenFoundData,
 * which filters records before the derived engine's OpenData sees them. SetCallbacks hands the
 * recover callback to the frame at once; the collect callback reaches the catalogue only when a
 * CollectByType runs.
 */
#include "core/catalogue_engine.h"

namespace korvalin::core {

CCatalogueEngine::CCatalogueEngine(EngineKind engine)
    : engine_(engine),
      copy_out_(this, [this](const FoundFileRecord& r, std::unique_ptr<FileDataSource>* out) {
        return OpenFoundData(r, out);
      }) {}

CCatalogueEngine::~CCatalogueEngine() {
  if (catalog_) catalog_->CloseCatalog();
}

int CCatalogueEngine::OpenCatalogue(const std::string& name) {
  // The old catalogue is written and closed first: reopening the same name then reads
  // everything it held.
  if (catalog_) catalog_->CloseCatalog();
  // Each open uses a fresh catalogue object, and the assignment destroys the one closed above.
  catalog_ = std::make_unique<CFoundFileCatalog>();
  int rc = catalog_->OpenCatalog(name);
  // A catalogue that failed to open, perhaps half way, is not kept: the slots then answer as
  // before any scan instead of from files that may not all be there.
  if (rc != kOk) catalog_.reset();
  return rc;
}

int CCatalogueEngine::StartCatalogueOver() {
  if (!catalog_) return kOk;
  // Path and name are copied before closing, because reopening needs them after the files are
  // deleted.
  const std::filesystem::path path = catalog_->record_path();
  const std::string name = catalog_->name();
  catalog_->CloseCatalog();
  // Removes the record file and its two companion files, so the reopened catalogue starts with no
  // records.
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) {
    platform::DeleteFile(path.string() + suffix);
  }
  // OpenCatalogIn takes the record file's own folder, so the new catalogue stays where the old one
  // was.
  int rc = catalog_->OpenCatalogIn(path.parent_path(), name);
  if (rc != kOk) catalog_.reset();
  return rc;
}

int CCatalogueEngine::SetCallbacks(ScanProgressFn scan, RecoverProgressFn recover, void* user,
                                   int share) {
  scan_fn_ = scan;
  user_ = user;
  share_ = share;
  copy_out_.SetRecoverCallback(recover, user);
  return kOk;
}

int CCatalogueEngine::ReportScan(int percent, int64_t seconds_left) {
  if (scan_fn_ == nullptr) return 0;
  // Passes share_ (100 unless SetCallbacks changed it) and zeros for the last four arguments.
  return scan_fn_(user_, percent, share_, seconds_left, 0, 0, 0, 0);
}

int CCatalogueEngine::WrittenCatalogue(CFoundFileCatalog** catalog) {
  *catalog = catalog_.get();
  // The pointer is handed out even when the flush fails, so the caller gets both the catalogue and
  // the error.
  return catalog_ ? catalog_->Flush() : kOk;
}

int CCatalogueEngine::ListUnderKey(uint64_t key, RecordList* out) {
  CFoundFileCatalog* catalog = nullptr;
  int rc = WrittenCatalogue(&catalog);
  // With no catalogue, rc is 0 and out is left as it was, which is the "nothing found" answer.
  if (rc != kOk || catalog == nullptr) return rc;
  return catalog->ListUnder(key, out);
}

int CCatalogueEngine::CountUnderKey(uint64_t key, uint32_t* count) {
  *count = 0;
  CFoundFileCatalog* catalog = nullptr;
  int rc = WrittenCatalogue(&catalog);
  if (rc != kOk || catalog == nullptr) return rc;
  return catalog->CountUnder(key, count);
}

int CCatalogueEngine::ListChildren(const FoundFileRecord* parent, uint32_t depth, RecordList* out) {
  // Only the top level (depth 0) may be asked for without a parent record.
  if (parent == nullptr && depth != 0) return kErrInvalidParameter;
  // For example, a parent with OwnId 5 at depth 2 lists RelationKey(2, 5). A null parent at depth
  // 0 lists RelationKey(0, RootFolderId()).
  const uint32_t own = parent != nullptr && parent->OwnId != 0 ? parent->OwnId : RootFolderId();
  return ListUnderKey(RelationKey(depth, own), out);
}

int CCatalogueEngine::CountFiles(const FoundFileRecord* dir, uint32_t depth, uint32_t* count) {
  *count = 0;
  if (dir == nullptr && depth != 0) return kErrInvalidParameter;
  const uint32_t own = dir != nullptr && dir->OwnId != 0 ? dir->OwnId : RootFolderId();
  return CountUnderKey(RelationKey(depth, own), count);
}

// Unlike the listing slots, this one does not flush first and never returns a write error.
uint64_t CCatalogueEngine::GetFoundCount() { return catalog_ ? catalog_->TotalRecords() : 0; }

int CCatalogueEngine::GetFullPath(const FoundFileRecord& record, std::string* path) {
  path->clear();
  CFoundFileCatalog* catalog = nullptr;
  int rc = WrittenCatalogue(&catalog);
  if (rc != kOk || catalog == nullptr) return rc;
  *path = catalog->FullPath(record);
  return kOk;
}

int CCatalogueEngine::OpenFoundData(const FoundFileRecord& record,
                                    std::unique_ptr<FileDataSource>* out) {
  // Both checks run before OpenData, so a derived engine only ever sees its own file records.
  if (record.Engine != engine_ || record.IsDirectory) return kErrInvalidParameter;
  return OpenData(record, out);
}

int CCatalogueEngine::Recover(const FoundFileRecord* record,
                              const std::filesystem::path& destination, int base_depth) {
  return copy_out_.Recover(record, destination, base_depth);
}

int CCatalogueEngine::Preview(const FoundFileRecord* record, std::filesystem::path* preview_path,
                              uint8_t* buffer, uint32_t* length, PreviewProgressFn progress,
                              void* user) {
  return copy_out_.Preview(record, preview_path, buffer, length, progress, user);
}

int CCatalogueEngine::WriteFileTo(const FoundFileRecord& record, int out) {
  return copy_out_.WriteFoundFileTo(record, out);
}

int CCatalogueEngine::SetCollectCallback(CollectProgressFn fn, void* user) {
  collect_fn_ = fn;
  collect_user_ = user;
  return kOk;
}

int CCatalogueEngine::CollectByType(const std::string& types, RecordList* out) {
  CFoundFileCatalog* catalog = nullptr;
  int rc = WrittenCatalogue(&catalog);
  if (rc != kOk || catalog == nullptr) return rc;
  // The callback is handed over on every call, so one set before the catalogue existed still
  // applies.
  catalog->SetCollectCallback(collect_fn_, collect_user_);
  return catalog->Collect(types, out);
}

}  // namespace korvalin::core

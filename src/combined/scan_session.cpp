/*
 * Owns the engine for one scan. Open first tears down any earlier engine and quick-scan folder. It
 * then builds either the deep engine, also remembered as deep_ for the saved-scan queries, or a
 * quick engine with a fresh scan-log folder. Every saved-scan query answers as absent unless deep_
 * is set, and Scan returns kErrNotReady until an Open succeeds.
 */
#include "combined/scan_session.h"

#include <utility>

#include "combined/file_systems.h"
#include "combined/professional_recovery.h"
#include "platform/error_codes.h"

namespace korvalin::combined {

ScanSession::ScanSession(Partition partition, bool professional)
    : partition_(std::move(partition)), professional_(professional) {}

ScanSession::~ScanSession() {
  // deep_ points into engine_, so it is cleared before the engine is destroyed.
  deep_ = nullptr;
  engine_.reset();
  if (!quick_folder_.empty()) core::ScanLogStore::Instance().DeleteSavedScan(quick_folder_);
}

int ScanSession::Open() {
  auto& store = core::ScanLogStore::Instance();
  deep_ = nullptr;
  engine_.reset();
  if (!quick_folder_.empty()) {
    store.DeleteSavedScan(quick_folder_);
    quick_folder_.clear();
  }
  if (professional_) {
    auto deep = std::make_unique<CProfessionalRecovery>();
    const int rc = partition_.whole_image
                       ? deep->OpenImage(partition_.device, 0)
                       : deep->OpenRange(partition_.device, partition_.start, partition_.count, 0);
    if (rc != kOk) return rc;
    // The raw pointer is taken before ownership moves into engine_, and both then name the same
    // object.
    deep_ = deep.get();
    engine_ = std::move(deep);
    return kOk;
  }
  // A quick scan keeps what it finds in a folder of its own, deleted with the session.
  store.StartNewScanFolder();
  quick_folder_ = store.CurrentScanFolder();
  engine_ = core::OpenQuickEngine(partition_.device, partition_.whole_image, partition_.start,
                                  partition_.count, 0);
  if (!engine_) {
    // The folder started above is handed back and forgotten, so a failed Open leaves the
    // destructor nothing to delete.
    store.GiveBackScanFolder();
    quick_folder_.clear();
    return kErrNotSupported;
  }
  return kOk;
}

bool ScanSession::HasSavedScan() const { return deep_ != nullptr && deep_->continuing(); }

bool ScanSession::SavedScanFinished() const {
  return deep_ != nullptr && deep_->saved_scan_finished();
}

const core::ScanEntry& ScanSession::SavedScan() const {
  // A reference must be returned even without a deep engine, so an empty entry of static lifetime
  // serves.
  static const core::ScanEntry kNone;
  return deep_ != nullptr ? deep_->saved_entry() : kNone;
}

bool ScanSession::SavedScanInUse() const {
  return HasSavedScan() &&
         core::ScanLogStore::Instance().ScanFolderInUse(deep_->saved_entry().folder);
}

void ScanSession::StartOver() {
  if (HasSavedScan()) deep_->DiscardSavedScan();
}

int ScanSession::Scan(core::ScanProgressFn progress, void* user) {
  if (!engine_) return kErrNotReady;
  engine_->SetCallbacks(progress, nullptr, user, 100);
  return engine_->Scan(nullptr);
}

uint64_t ScanSession::LostAt() const {
  // Maps the engine's own not-lost value onto the session's kNotLost.
  return deep_ != nullptr && deep_->lost_at() != CProfessionalRecovery::kNotLost ? deep_->lost_at()
                                                                                 : kNotLost;
}

}  // namespace korvalin::combined

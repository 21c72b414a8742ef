// One scan of one partition, image or stretch between partitions, as both front ends run it:
// the engine built for it, a quick scan's own folder in the scan-log store (deleted with the
// session: quick scans are not saved), the saved deep scan it continues or reopens, and the
// sector where the source stopped answering. The front ends only show progress and questions
// their own way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "combined/scan_source.h"
#include "core/file_recovery_parse.h"
#include "core/scan_log_store.h"

namespace korvalin::combined {

class CProfessionalRecovery;

class ScanSession {
 public:
  // `professional`: the formatted and deep modes' engine; else the quick engine of the file
  // system the partition holds.
  ScanSession(Partition partition, bool professional);
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // Builds and opens the engine: kOk; kErrNotSupported when no quick engine reads the
  // partition (or its source cannot be opened for one); else the open's error.
  int Open();

  const Partition& partition() const { return partition_; }
  bool professional() const { return professional_; }
  // Null before Open, or when Open failed.
  core::IFileRecoveryParse* engine() const { return engine_.get(); }

  // A saved deep scan of the same range exists: Scan continues it, or reopens it when it went
  // through to its end.
  bool HasSavedScan() const;
  bool SavedScanFinished() const;
  const core::ScanEntry& SavedScan() const;
  // Another process is scanning into the saved scan now: this one must not.
  bool SavedScanInUse() const;
  // The saved scan is deleted, and Scan starts at the beginning.
  void StartOver();

  // Scans with `progress` called back with `user`; the engine's result (kCancelled when the
  // callback stopped it).
  int Scan(core::ScanProgressFn progress, void* user);
  // A stopped scan is saved to be continued (the formatted and deep modes).
  bool SavedWhenStopped() const { return deep_ != nullptr; }
  // The sector where the source stopped answering during Scan (it was removed, say); kNotLost
  // otherwise.
  static constexpr uint64_t kNotLost = ~uint64_t{0};
  uint64_t LostAt() const;

 private:
  Partition partition_;
  bool professional_;
  std::unique_ptr<core::IFileRecoveryParse> engine_;
  CProfessionalRecovery* deep_ = nullptr;  // engine_, when it is the deep modes' engine
  std::filesystem::path quick_folder_;
};

}  // namespace korvalin::combined

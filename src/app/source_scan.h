// The one code path every command takes to an engine: resolve the SOURCE into partitions, run a
// scan session (combined::ScanSession, as the desktop program does) for each, and say on
// stderr what happened to it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/progress.h"
#include "app/type_filter.h"
#include "combined/file_systems.h"
#include "combined/scan_session.h"
#include "combined/scan_source.h"
#include "core/file_recovery_parse.h"

namespace korvalin::app {

using combined::Partition;

enum class ScanMode { kDeleted, kFormatted, kDeep };

struct ScanOptions {
  ScanMode mode = ScanMode::kDeleted;
  bool fresh = false;
};

struct ScannedPartition {
  Partition partition;
  std::string label;  // how messages name it
  core::BootClass boot_class = core::BootClass::kOther;
  std::unique_ptr<combined::ScanSession> session;  // its engine; a quick scan's folder
  core::IFileRecoveryParse* engine() const { return session ? session->engine() : nullptr; }
};

struct ScanOutcome {
  int status = 0;  // exit status so far: 0, 1 or 130
  std::vector<ScannedPartition> scanned;
};

// Scans every partition of `source`. Problems are reported on stderr, one line each; the
// status is 1 when any partition could not be scanned whole (the others are still scanned and
// what was found is kept), 130 when the user interrupted.
ScanOutcome ScanSource(const std::string& source, const ScanOptions& options, Progress& progress);

// Ends the sessions: the engines go, and the folders of quick scans (they are not saved scans).
void ReleaseScans(std::vector<ScannedPartition>* scanned);

bool ParseScanMode(const std::string& text, ScanMode* mode);

// The options `scan` and `recover` share: --mode, --fresh and --types. False, with the problem
// printed, for a --types value that names no category.
bool ReadScanOptions(const std::string& mode, bool fresh, const std::string& types,
                     ScanOptions* options, TypeFilter* filter);

}  // namespace korvalin::app

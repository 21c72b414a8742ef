/*
 * Turns the command-line scan options into settings and scans each partition of a source.
 * ReadScanOptions parses the mode and --types. ScanSource resolves the source into partitions,
 * including free gaps in the deeper modes. For each one it probes the boot area, opens a
 * ScanSession, restarts or resumes any saved scan, and runs it with Progress::OnScan as the
 * callback. Each scanned partition goes into the outcome for the caller to list or copy, then to
 * hand to ReleaseScans. A stop, a cancel or a lost source ends the loop early with what was
 * scanned so far.
 */
#include "app/source_scan.h"

#include <fmt/core.h>

#include "app/commands.h"
#include "combined/volume_extent.h"
#include "core/categories.h"
#include "core/scan_log_store.h"
#include "core/text_format.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"

namespace korvalin::app {

// Unknown text leaves *mode unchanged and returns false.
bool ParseScanMode(const std::string& text, ScanMode* mode) {
  if (text == "deleted") {
    *mode = ScanMode::kDeleted;
  } else if (text == "formatted") {
    *mode = ScanMode::kFormatted;
  } else if (text == "deep") {
    *mode = ScanMode::kDeep;
  } else {
    return false;
  }
  return true;
}

bool ReadScanOptions(const std::string& mode, bool fresh, const std::string& types,
                     ScanOptions* options, TypeFilter* filter) {
  ParseScanMode(mode, &options->mode);
  options->fresh = fresh;
  std::string error;
  // An empty --types leaves the filter as constructed, which allows every type.
  if (!types.empty() && !ParseTypes(types, filter, &error)) {
    fmt::print(stderr, "korvalin: --types: {}\n", error);
    return false;
  }
  return true;
}

namespace {

// Says so when the volume claims more sectors than the source holds (an image cut short), and
// how many of the found files begin past the end: nothing of those can be read.
void WarnIfCutShort(const Partition& p, const std::string& label,
                    core::IFileRecoveryParse& engine) {
  // Only a volume that claims more sectors than the source holds goes on to the count and the
  // warning.
  const combined::VolumeExtent v = combined::MeasureVolume(p);
  if (!v.Short()) return;
  // If the records cannot be collected or the device cannot be opened, past stays 0 and the
  // warning is still printed.
  uint64_t past = 0;
  core::RecordList found;
  disk::SectorDevice device;
  if (engine.CollectByType(core::AllTypesText(), &found) == kOk &&
      disk::OpenDevicePath(p.device, &device) == kOk) {
    // The first sector beyond the readable part: with start 2048 and 1000 sectors held, files
    // whose data begins at 3048 or later are counted.
    const uint64_t end = p.start + v.held;
    for (const core::FoundFileRecord& r : found) {
      uint64_t first = 0;
      // A record whose first data sector cannot be worked out is not counted.
      if (combined::FirstDataSector(device, r, p.sector_size, &first) && first >= end) ++past;
    }
  }
  fmt::print(stderr,
             "korvalin: {}: the volume spans {} sectors but the source holds only {} of them "
             "(a copy cut short?): {} found {} past its end and cannot be recovered, and files "
             "that run past it come back cut\n",
             label, v.claimed, v.held, past, past == 1 ? "file begins" : "files begin");
}

}  // namespace

ScanOutcome ScanSource(const std::string& source, const ScanOptions& options, Progress& progress) {
  ScanOutcome outcome;
  const core::ScanLogStore& store = core::ScanLogStore::Instance();
  // A non-empty refused directory means the store works in another directory; the user is told
  // where this run's scans are kept.
  if (!store.refused_directory().empty()) {
    fmt::print(stderr,
               "korvalin: {}: a link there leads to a place another user owns; it is not used, "
               "and this run's scans are kept in {}\n",
               store.refused_directory().string(), store.directory().string());
  }
  std::vector<Partition> parts;
  std::string error;
  // Every mode but "deleted" takes this path: it also scans the gaps between partitions and goes
  // on when the boot area cannot be read.
  const bool professional = options.mode != ScanMode::kDeleted;
  std::vector<std::string> skipped;
  if (!ResolveSource(source, &parts, &error, /*with_gaps=*/professional, &skipped)) {
    fmt::print(stderr, "korvalin: {}: {}\n", source, error);
    outcome.status = kExitFailure;
    return outcome;
  }
  // Table entries that ResolveSource left out are reported but do not by themselves fail the run.
  for (const std::string& why : skipped) {
    fmt::print(stderr, "korvalin: {}: partition table: {}; it is left out\n", source, why);
  }
  for (const Partition& p : parts) {
    std::string label = p.Label(source);
    std::vector<uint8_t> probe;
    int rc = ReadProbeArea(p, &probe);
    // In deleted mode a partition whose boot area cannot be read is skipped and the run fails, but
    // the following partitions are still tried.
    if (rc != kOk && !professional) {
      fmt::print(stderr, "korvalin: {}: cannot read the boot area: {}\n", label, ErrorText(rc));
      outcome.status = kExitFailure;
      continue;
    }
    if (rc != kOk) {
      // The deep modes still read what can be read, by content.
      fmt::print(stderr, "korvalin: {}: cannot read the boot area ({}); searching by content\n",
                 label, ErrorText(rc));
      // Zeros of kProbeSize give ClassifyBootArea a full buffer to read even though nothing could
      // be read.
      probe.assign(core::kProbeSize, 0);
    }
    core::BootClass boot_class = core::ClassifyBootArea(probe.data());
    auto& store = core::ScanLogStore::Instance();
    ScannedPartition sp;
    sp.partition = p;
    sp.label = label;
    sp.boot_class = boot_class;
    sp.session = std::make_unique<combined::ScanSession>(p, professional);
    rc = sp.session->Open();
    if (rc != kOk) {
      outcome.status = kExitFailure;
      // The deep mode finds files by their content whatever the file system.
      const char* hint = professional ? "" : "; try --mode deep, which finds files by content";
      // Errors other than kErrNotSupported are printed as they come; that one is explained by the
      // boot class found.
      if (rc != kErrNotSupported) {
        fmt::print(stderr, "korvalin: {}: cannot open it: {}\n", label, ErrorText(rc));
      } else if (boot_class == core::BootClass::kOther) {
        fmt::print(stderr, "korvalin: {}: no NTFS or FAT file system found{}\n", label, hint);
      } else {
        fmt::print(stderr, "korvalin: {}: {} file system: its engine is not available yet{}\n",
                   label, core::BootClassName(boot_class), hint);
      }
      continue;
    }
    if (boot_class == core::BootClass::kExt) {
      fmt::print(stderr, "korvalin: {}: ext file system: deleted ext files cannot be recovered\n",
                 label);
    }
    // Taken right after this partition's Open succeeds, so the note is reported under this
    // partition's label.
    if (std::string note = store.TakeDamageNote(); !note.empty()) {
      fmt::print(stderr, "korvalin: {}: {}\n", label, note);
    }
    combined::ScanSession& session = *sp.session;
    // When another process holds the saved scan, this partition is skipped with a failure rather
    // than scanned alongside it.
    if (session.SavedScanInUse()) {
      fmt::print(stderr,
                 "korvalin: {}: another korvalin is scanning this source into its saved scan; "
                 "run this again when that scan has ended\n",
                 label);
      outcome.status = kExitFailure;
      continue;
    }
    // --fresh discards the saved scan; otherwise a finished one is reopened as it is and an
    // unfinished one continues.
    if (session.HasSavedScan()) {
      if (options.fresh) {
        session.StartOver();
      } else if (session.SavedScanFinished()) {
        fmt::print(stderr,
                   "korvalin: {}: reopening the finished scan ({} found; --fresh scans "
                   "again)\n",
                   label, core::Counted(session.SavedScan().files_found, "file"));
      } else {
        fmt::print(stderr, "korvalin: {}: continuing the saved scan ({} of {} sectors done)\n",
                   label, session.SavedScan().sectors_done, p.count);
      }
    }
    // Set for each partition, so the progress line shows this label and the count of this engine.
    progress.SetStage("scanning " + label, session.engine());
    rc = session.Scan(Progress::OnScan, &progress);
    // Clears the live line before any of the messages below are printed.
    progress.Finish();
    // The checks run in this order: a stop that was saved, a lost source, then a plain cancel.
    // Each keeps the partition in the outcome and returns at once, so later partitions are not
    // scanned.
    if (session.SavedWhenStopped() && (rc == kCancelled || Interrupted())) {
      fmt::print(stderr,
                 "korvalin: {}: scan stopped and saved; run the same command again to continue "
                 "(--fresh starts over)\n",
                 label);
      outcome.scanned.push_back(std::move(sp));
      outcome.status = kExitCancelled;
      return outcome;
    }
    // kErrNotReady counts as a lost source only when a lost sector was recorded; otherwise it
    // falls through to the failure handling further down.
    if (rc == kErrNotReady && session.LostAt() != combined::ScanSession::kNotLost) {
      fmt::print(stderr,
                 "korvalin: {}: the source stopped answering at sector {} (was it removed?); "
                 "the scan is saved: reconnect it and run the same command again to continue\n",
                 label, session.LostAt());
      outcome.scanned.push_back(std::move(sp));
      outcome.status = kExitFailure;
      return outcome;
    }
    if (rc == kCancelled || Interrupted()) {
      fmt::print(stderr, "korvalin: {}: scan cancelled\n", label);
      outcome.scanned.push_back(std::move(sp));
      outcome.status = kExitCancelled;
      return outcome;
    }
    if (std::string note = sp.engine()->ScanNote(); !note.empty()) {
      fmt::print(stderr, "korvalin: {}: {}\n", label, note);
    }
    // The cut-short check is skipped for free-sector gaps.
    if (!p.gap) WarnIfCutShort(p, label, *sp.engine());
    if (rc != kOk) {
      // What was found before the failure is still shown, but the run failed.
      fmt::print(stderr, "korvalin: {}: the scan stopped: {}\n", label, ErrorText(rc));
      outcome.status = kExitFailure;
    }
    outcome.scanned.push_back(std::move(sp));
  }
  // A run with no partition scanned is a failure, even when no step above set the status.
  if (outcome.scanned.empty()) outcome.status = kExitFailure;
  return outcome;
}

// Clearing the vector destroys each ScannedPartition and the session it owns.
void ReleaseScans(std::vector<ScannedPartition>* scanned) { scanned->clear(); }

}  // namespace korvalin::app

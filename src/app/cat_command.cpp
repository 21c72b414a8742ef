// `korvalin cat SOURCE PATH`: one found file's bytes on standard output, as `scan` lists its
// path, through the same copy loop as `recover`; for previews and pipelines without a copy.
#include <unistd.h>

#include <fmt/core.h>

#include <memory>
#include <string>

#include "app/commands.h"
#include "app/found_tree.h"
#include "app/source_scan.h"
#include "core/copy_out.h"
#include "platform/error_codes.h"

namespace korvalin::app {

namespace {

struct CatArgs {
  std::string mode = "deleted";
  bool fresh = false;
  bool quiet = false;
  std::string source;
  std::string path;
};

int Run(const CatArgs& args) {
  ScanOptions options;
  TypeFilter filter;
  if (!ReadScanOptions(args.mode, args.fresh, "", &options, &filter)) return kExitUsage;
  InstallInterruptHandler();
  Progress progress(args.quiet);
  ScanOutcome outcome = ScanSource(args.source, options, progress);
  if (outcome.status == kExitCancelled) {
    ReleaseScans(&outcome.scanned);
    return kExitCancelled;
  }
  // The first partition that has an entry at PATH gives it.
  int status = kExitFailure;
  bool found = false;
  const std::string as_folder = args.path + "/";
  for (ScannedPartition& sp : outcome.scanned) {
    WalkFoundTree(*sp.engine(), [&](const FoundEntry& e) {
      const std::string path = e.Path();
      if (path != args.path && path != as_folder) return true;
      found = true;
      if (e.record.IsDirectory) {
        fmt::print(stderr, "korvalin: {}: {} is a folder; cat writes files only\n", sp.label,
                   args.path);
        return false;
      }
      const int rc = sp.engine()->WriteFileTo(e.record, STDOUT_FILENO);
      if (rc == kOk) {
        status = kExitOk;
      } else {
        fmt::print(stderr, "korvalin: {}: {}: {}\n", sp.label, args.path,
                   core::CopyFailureText(rc));
      }
      return false;
    });
    if (found) break;
  }
  // A source that could not be scanned has said why already.
  if (!found && !outcome.scanned.empty()) {
    fmt::print(stderr, "korvalin: {}: no found file at {} (see 'korvalin scan' for the paths)\n",
               args.source, args.path);
  }
  ReleaseScans(&outcome.scanned);
  return status;
}

}  // namespace

std::function<int()> SetupCat(CLI::App* sub) {
  auto args = std::make_shared<CatArgs>();
  AddScanModeOptions(sub, &args->mode, &args->fresh);
  sub->add_flag("-q,--quiet", args->quiet, "no progress on stderr");
  sub->add_option("SOURCE", args->source, "image file, block device, or disk:N[:START:COUNT]")
      ->required();
  sub->add_option("PATH", args->path, "the found file, as scan prints its path")->required();
  return [args]() { return Run(*args); };
}

}  // namespace korvalin::app

// `korvalin recover`: scan a source, then copy found files into a folder, sorted into category
// folders or in the found folder structure. Ends with a summary naming every failure.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/core.h>

#include "app/commands.h"
#include "combined/destination_check.h"
#include "combined/scan_source.h"
#include "app/found_tree.h"
#include "app/progress.h"
#include "app/source_scan.h"
#include "core/text_format.h"
#include "app/type_filter.h"
#include "core/categories.h"
#include "core/copy_out.h"
#include "core/destination.h"
#include "core/safe_name.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::app {

using core::FormatSize;

using combined::Partition;
using combined::DestinationOnSource;

namespace {

struct RecoverArgs {
  std::string mode = "deleted";
  bool fresh = false;
  std::string types;
  std::string layout = "category";
  bool force = false;
  bool quiet = false;
  std::string to;
  std::string source;
  std::vector<std::string> paths;
};

// The folder of the tree layout that takes the files found by their content.
constexpr char kCarvedFolder[] = "carved";

// What the copy-out callbacks saw.
struct Tally {
  uint64_t copied = 0;
  uint64_t bytes = 0;
  uint64_t already_there = 0;  // whole in the destination from an earlier run: not copied again
  struct Failure {
    std::string path;
    std::string why;  // the cause in the user's words, and how much of the file came back
  };
  std::vector<Failure> failed;
};

// Why a file failed, as the copy-out saw it, and how many of its bytes were written.
std::string FailureText(int error, const char* path) {
  std::string why = core::CopyFailureText(error);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return why;  // no file was left
  uint64_t written = std::filesystem::file_size(path, ec);
  if (ec) written = 0;
  return why + "; " + std::to_string(written) + (written == 1 ? " byte" : " bytes") + " recovered";
}

int OnRecover(void* user, int percent, int, int error, const char* path) {
  auto* tally = static_cast<Tally*>(user);
  if (percent == 100) {
    if (error != 0) {
      tally->failed.push_back({path, FailureText(error, path)});
    } else if (core::CopyFoundAlreadyThere()) {
      tally->already_there += 1;
    } else {
      tally->copied += 1;
      std::error_code ec;
      tally->bytes += std::filesystem::file_size(path, ec);
    }
    // Ctrl-C stops the copy once the file in work is whole.
    if (Interrupted()) return kCancelled;
  }
  return 0;
}

std::string Trimmed(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return path;
}

// True when the found entry at `path` is one of the operands or lies below one.
bool Selected(const std::vector<std::string>& operands, const std::string& path) {
  if (operands.empty()) return true;
  std::string p = Trimmed(path);
  for (const std::string& op : operands) {
    if (p == op || (p.size() > op.size() && p.compare(0, op.size(), op) == 0 &&
                    p[op.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Whether `op` begins with the folder the tree layout gives a partition of a whole disk
// ("partition 2", "free sectors 34816").
bool NamesPartitionFolder(const std::string& op) {
  for (const char* prefix : {"partition ", "free sectors "}) {
    const size_t n = std::strlen(prefix);
    if (op.compare(0, n, prefix) != 0) continue;
    size_t at = n;
    while (at < op.size() && op[at] >= '0' && op[at] <= '9') ++at;
    if (at > n && (at == op.size() || op[at] == '/')) return true;
  }
  return false;
}

class Recovery {
 public:
  Recovery(const RecoverArgs& args, const TypeFilter& filter, const std::filesystem::path& dest)
      : args_(args), filter_(filter), dest_(dest) {
    for (const auto& p : args.paths) all_.push_back({Trimmed(p), Trimmed(p)});
  }

  // Copies what was found on one partition; `folder` is the folder the tree layout gives it
  // when the source has several ("partition 2"), empty otherwise. PATH operands that begin with
  // such a folder name apply to that partition only. False when cancelled.
  bool Copy(ScannedPartition& sp, const std::filesystem::path& tree_root,
            const std::string& folder) {
    operands_.clear();
    for (const Operand& op : all_) {
      if (!folder.empty() && (op.original == folder || op.original.starts_with(folder + "/"))) {
        operands_.push_back({op.original, op.original.substr(std::min(op.original.size(),
                                                                        folder.size() + 1))});
      } else if (folder.empty() || !NamesPartitionFolder(op.original)) {
        operands_.push_back(op);
      }
    }
    sp.engine()->SetCallbacks(nullptr, OnRecover, &tally_, 100);
    return args_.layout == "tree" ? CopyTree(sp, tree_root) : CopyByCategory(sp);
  }

  const Tally& tally() const { return tally_; }
  std::vector<std::string> matched;  // operands that named something that was copied
  std::vector<std::string> seen;     // operands that named something found

 private:
  int RecoverOne(ScannedPartition& sp, const core::FoundFileRecord& r,
                 const std::filesystem::path& to, int base) {
    size_t failures = tally_.failed.size();
    int rc = sp.engine()->Recover(&r, to, base);
    // Errors reported before any callback (a folder that cannot be made) are listed too.
    if (rc > 0 && tally_.failed.size() == failures) {
      tally_.failed.push_back({to.string(), ErrorText(rc)});
    }
    return rc;
  }

  struct Operand {
    std::string original;  // as given (trimmed)
    std::string path;      // inside the partition being copied; "" for all of it
  };

  // Whether the PATH operands choose the found entry at `path`; every entry without operands.
  bool Wanted(const std::string& path) {
    if (all_.empty()) return true;
    bool wanted = false;
    for (const Operand& op : operands_) {
      if (op.path.empty() || Selected({op.path}, path)) {
        seen.push_back(op.original);
        wanted = true;
      }
    }
    return wanted;
  }

  void NoteMatch(const std::string& path) {
    for (const Operand& op : operands_) {
      if (op.path.empty() || Selected({op.path}, path)) matched.push_back(op.original);
    }
  }

  // Every found file of the chosen categories, from the same walk of the found tree that `scan`
  // prints, so that what was listed is what gets copied. (A collection by category would skip
  // files of unlisted types once a catalogue passes 128 MiB.)
  bool CopyByCategory(ScannedPartition& sp) {
    int base = core::SeparatorCount(dest_);
    return WalkFoundTree(*sp.engine(), [&](const FoundEntry& e) {
             if (e.record.IsDirectory) return true;
             std::string name(core::RecordName(e.record));
             const char* category = core::CategoryOfName(name);
             std::string path = e.Path();
             if (!Wanted(path) || !filter_.Allows(category)) return true;
             NoteMatch(path);
             std::filesystem::path folder = dest_ / category;
             std::filesystem::path to =
                 core::FreeDestination(folder, core::SafeComponent(name), &placed_);
             return RecoverOne(sp, e.record, to, base) != kCancelled && !Interrupted();
           }) != kCancelled;
  }

  // The found folder structure under `root`. Each entry's destination mirrors its found path,
  // each component made safe; two found entries of the same name in one folder never share a
  // destination (the second gets "(1)"). Whole folders go through the engine's folder copy when
  // no type is filtered out; otherwise each wanted file is copied to its place.
  bool CopyTree(ScannedPartition& sp, const std::filesystem::path& root) {
    const bool whole_folders = filter_.All();
    // The destination of the folder last met at each level: the walk is depth first, so it is
    // the parent of the entries that follow one level deeper.
    std::vector<std::filesystem::path> folder_at_level = {root};
    uint32_t skip_deeper_than = UINT32_MAX;  // inside a folder already copied whole
    return WalkFoundTree(*sp.engine(), [&](const FoundEntry& e) {
      if (e.level > skip_deeper_than) return true;
      skip_deeper_than = UINT32_MAX;
      folder_at_level.resize(e.level);
      std::string name(core::RecordName(e.record));
      // Files found by their content alone have no folder of their own: they go together into
      // one, apart from the tree of files found by name.
      std::filesystem::path parent = folder_at_level.back();
      if (e.record.Engine == core::kEngineCarving && e.level == 1) {
        parent = root / kCarvedFolder;
      }
      std::filesystem::path to = core::FreeDestination(parent, core::SafeComponent(name), &placed_);
      std::string path = e.Path();
      if (e.record.IsDirectory) {
        folder_at_level.push_back(to);
        if (!Wanted(path) || !whole_folders) return true;
        NoteMatch(path);
        // The folder's relation depth is its level: the separators of `to` minus the base.
        int depth_base = core::SeparatorCount(to) - static_cast<int>(e.level);
        skip_deeper_than = e.level;
        return RecoverOne(sp, e.record, to, depth_base) != kCancelled && !Interrupted();
      }
      if (!Wanted(path) || !filter_.Allows(core::CategoryOfName(name))) return true;
      NoteMatch(path);
      return RecoverOne(sp, e.record, to, core::SeparatorCount(root)) != kCancelled &&
             !Interrupted();
    }) != kCancelled;
  }

  const RecoverArgs& args_;
  const TypeFilter& filter_;
  std::filesystem::path dest_;
  std::vector<Operand> all_;       // the PATH operands
  std::vector<Operand> operands_;  // those that apply to the partition being copied
  core::TakenNames placed_;  // destinations given out by this run
  Tally tally_;
};

int Run(const RecoverArgs& args) {
  ScanOptions options;
  TypeFilter filter;
  if (!ReadScanOptions(args.mode, args.fresh, args.types, &options, &filter)) return kExitUsage;
  // The source first: a source that cannot be used leaves no destination folder behind.
  {
    std::vector<combined::Partition> parts;
    std::string error;
    if (!combined::ResolveSource(args.source, &parts, &error)) {
      fmt::print(stderr, "korvalin: {}: {}\n", args.source, error);
      return kExitFailure;
    }
  }
  std::error_code ec;
  std::filesystem::path dest = std::filesystem::absolute(args.to, ec).lexically_normal();
  if (dest.has_filename() == false && dest.has_parent_path()) dest = dest.parent_path();
  if (platform::Exists(dest) && !platform::IsDirectory(dest)) {
    fmt::print(stderr, "korvalin: {}: is a file, not a folder\n", args.to);
    return kExitFailure;
  }
  int rc = platform::CreateFolders(dest);
  if (rc != kOk || !platform::IsDirectory(dest)) {
    fmt::print(stderr, "korvalin: {}: cannot create the destination folder: {}\n", args.to,
               rc != kOk ? platform::LastSystemErrorText() : ErrorText(kErrNotADirectory));
    return kExitFailure;
  }
  if (!platform::CanWriteInto(dest)) {
    fmt::print(stderr, "korvalin: {}: the destination folder is not writable: {}\n", args.to,
               platform::LastSystemErrorText());
    return kExitFailure;
  }
  InstallInterruptHandler();
  Progress progress(args.quiet);
  ScanOutcome outcome = ScanSource(args.source, options, progress);
  if (outcome.status == kExitCancelled || outcome.scanned.empty()) {
    ReleaseScans(&outcome.scanned);
    return outcome.status;
  }
  for (const ScannedPartition& sp : outcome.scanned) {
    if (DestinationOnSource(dest, sp.partition) && !args.force) {
      fmt::print(stderr,
                 "korvalin: {}: the destination lies on {}, the file system being recovered; "
                 "writing there could overwrite the files being recovered (--force to do it "
                 "anyway)\n",
                 args.to, sp.label);
      ReleaseScans(&outcome.scanned);
      return kExitFailure;
    }
  }
  Recovery recovery(args, filter, dest);
  // Every folder and file below DIR is made through it: no link planted there is followed.
  core::Destination destination(dest);
  core::DestinationScope scope(&destination);
  bool cancelled = false;
  bool many = outcome.scanned.size() > 1;
  for (ScannedPartition& sp : outcome.scanned) {
    const std::string folder =
        !many              ? std::string()
        : sp.partition.gap ? fmt::format("free sectors {}", sp.partition.start)
                           : fmt::format("partition {}", sp.partition.number);
    std::filesystem::path root = folder.empty() ? dest : dest / folder;
    if (!recovery.Copy(sp, root, folder)) {
      cancelled = true;
      break;
    }
  }
  const Tally& t = recovery.tally();
  int status = outcome.status;
  for (const std::string& op : args.paths) {
    std::string trimmed = Trimmed(op);
    if (std::find(recovery.matched.begin(), recovery.matched.end(), trimmed) !=
        recovery.matched.end()) {
      continue;
    }
    if (std::find(recovery.seen.begin(), recovery.seen.end(), trimmed) != recovery.seen.end()) {
      fmt::print(stderr, "korvalin: {}: holds no file of the chosen types ({})\n", op,
                 args.types.empty() ? std::string("all") : args.types);
    } else {
      fmt::print(stderr, "korvalin: {}: no such found file or folder\n", op);
    }
    status = kExitFailure;
  }
  fmt::print("Recovered {} ({}) into {}", core::Counted(t.copied, "file"), FormatSize(t.bytes),
             dest.string());
  fmt::print("; {} failed\n", t.failed.size());
  if (t.already_there > 0) {
    fmt::print("  {} already there whole from an earlier run, not copied again\n",
               core::Counted(t.already_there, "file"));
  }
  for (const auto& [path, why] : t.failed) {
    fmt::print("  failed: {}: {}\n", path, why);
    fmt::print(stderr, "korvalin: {}: {}\n", path, why);
  }
  for (const std::string& note : destination.TakeNotes()) {
    fmt::print("  note: {}\n", note);
    fmt::print(stderr, "korvalin: {}\n", note);
  }
  std::fflush(stdout);
  ReleaseScans(&outcome.scanned);
  if (cancelled) {
    fmt::print(stderr, "korvalin: cancelled; files copied so far stay in {}\n", dest.string());
    return kExitCancelled;
  }
  if (!t.failed.empty()) status = kExitFailure;
  return status;
}

}  // namespace

std::function<int()> SetupRecover(CLI::App* sub) {
  auto args = std::make_shared<RecoverArgs>();
  AddScanModeOptions(sub, &args->mode, &args->fresh);
  sub->add_option("--types", args->types,
                  "comma list of photo,audio,video,document,archive,other (default: all)");
  sub->add_option("--layout", args->layout,
                  "category: DIR/photo, DIR/audio, ...; tree: the found folder structure")
      ->check(CLI::IsMember({"category", "tree"}));
  sub->add_flag("--force", args->force, "allow a destination on the file system being recovered");
  sub->add_flag("-q,--quiet", args->quiet, "no progress on stderr");
  sub->add_option("--to", args->to, "destination folder")
      ->required()
      ->check([](const std::string& to) {
        return to.empty() ? std::string("the destination folder must be named") : std::string();
      });
  sub->add_option("SOURCE", args->source, "image file, block device, or disk:N[:START:COUNT]")
      ->required();
  sub->add_option("PATH", args->paths, "found files or folders to copy (paths as scan prints)");
  return [args]() { return Run(*args); };
}

}  // namespace korvalin::app

// `korvalin scan`: scan a source and print what was found, as a tree or as JSON Lines.
#include <fmt/core.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/found_tree.h"
#include "app/progress.h"
#include "app/source_scan.h"
#include "core/text_format.h"
#include "app/type_filter.h"
#include "core/categories.h"
#include "fat/professional_fat_recovery.h"
#include "filetype/file_type_recovery.h"
#include "ntfs/professional_ntfs_recovery.h"

namespace korvalin::app {

using core::FormatSize;
using core::FiletimeToIso;

namespace {

// Filled by the options SetupScan binds; mode defaults to "deleted", and json and paths cannot
// both be set because of the excludes rule.
struct ScanArgs {
  std::string mode = "deleted";
  bool fresh = false;
  std::string types;
  bool json = false;
  bool paths = false;
  bool quiet = false;
  std::string source;
};

// A record found by the deep NTFS engine that the file system on the partition still uses.
bool InCurrentFileSystem(const core::FoundFileRecord& r) {
  // Reserved10 carries flags read by the FAT helpers too (its incomplete bit and its join
  // evidence), so the NTFS bit counts only when the engine matches.
  return r.Engine == core::kEngineDeepNtfs && (r.Reserved10 & ntfs::kInCurrentFileSystem) != 0;
}

// A record found by the deep FAT engine that may not be the file whole.
bool MaybeIncomplete(const core::FoundFileRecord& r) {
  return r.Engine == core::kEngineDeepFat && (r.Reserved10 & fat::kMaybeIncomplete) != 0;
}

// An empty text from FiletimeToIso becomes JSON null rather than "", where TreeLine shows "-" for
// the same case.
nlohmann::json TimeOrNull(uint64_t filetime) {
  std::string iso = FiletimeToIso(filetime);
  return iso.empty() ? nlohmann::json(nullptr) : nlohmann::json(iso);
}

nlohmann::json EntryJson(const FoundEntry& e) {
  // The record is packed: its fields are copied before the JSON library takes them by
  // reference.
  const core::FoundFileRecord& r = e.record;
  const bool is_dir = r.IsDirectory != 0;
  const uint64_t size = r.Size, meta_lba = r.MetaLba, partition_lba = r.PartitionLba;
  const uint32_t engine = r.Engine, record_no = r.RecordNo, own_id = r.OwnId;
  const bool content_ok = r.ContentOk != 0;
  const bool current = InCurrentFileSystem(r);
  const bool maybe_incomplete = MaybeIncomplete(r);
  const bool damaged = filetype::IsDamagedCarvedFile(r);
  // How the deep FAT engine joined a folder's later clusters to it.
  const std::vector<std::string> joined_by = r.Engine == core::kEngineDeepFat && is_dir
                                                 ? fat::JoinEvidence(r.Reserved10)
                                                 : std::vector<std::string>();
  // Drops the last character of a non-empty folder, its trailing separator, so "path" carries
  // none; an entry at the top keeps an empty path.
  std::string folder = e.folder;
  if (!folder.empty()) folder.pop_back();
  std::string name(core::RecordName(r));
  // Folders get the category "other" rather than one guessed from their name.
  return {
      {"name", name},
      {"path", folder},
      {"is_dir", is_dir},
      {"size", size},
      {"engine", engine},
      {"content_ok", content_ok},
      {"in_current_fs", current},
      {"maybe_incomplete", maybe_incomplete},
      {"damaged", damaged},
      {"joined_by", joined_by},
      {"created", TimeOrNull(r.Created)},
      {"modified", TimeOrNull(r.Modified)},
      {"accessed", TimeOrNull(r.Accessed)},
      {"record_no", record_no},
      {"own_id", own_id},
      {"meta_lba", meta_lba},
      {"partition_lba", partition_lba},
      {"category", is_dir ? "other" : core::CategoryOfName(name)},
  };
}

std::string TreeLine(const FoundEntry& e) {
  // Two spaces per level, so an entry at level 3 is indented six spaces.
  std::string indent(2 * e.level, ' ');
  std::string name(core::RecordName(e.record));
  // Names come from the disk: control characters would garble the terminal.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // A folder line is its name and a slash only; size, time and flags are shown for files.
  if (e.record.IsDirectory) return indent + name + "/";
  std::string when = FiletimeToIso(e.record.Modified);
  std::string line = indent;
  // Reserving space up front avoids regrowing the string as the pieces below are appended.
  line.reserve(indent.size() + name.size() + 48);
  line += name;
  line += "  ";
  line += FormatSize(e.record.Size);
  line += "  ";
  line += when.empty() ? "-" : when;
  // Flags stack: a carved file that also failed its content check shows both marks.
  if (e.record.ContentOk == 0) line += "  [content check failed]";
  if (e.record.Engine == core::kEngineCarving) line += "  [carved]";
  if (InCurrentFileSystem(e.record)) line += "  [in use]";
  if (MaybeIncomplete(e.record)) line += "  [may be incomplete]";
  if (filetype::IsDamagedCarvedFile(e.record)) line += "  [damaged]";
  return line;
}

// 64 KiB; the gathered output is written out each time it reaches this size.
constexpr size_t kOutputPiece = 1 << 16;

int Run(const ScanArgs& args) {
  ScanOptions options;
  TypeFilter filter;
  // A bad --types value ends here with a usage exit, before any handler is installed or any scan
  // starts.
  if (!ReadScanOptions(args.mode, args.fresh, args.types, &options, &filter)) return kExitUsage;
  // Installed before the scan so that a Ctrl-C during it reaches OnScan and becomes a cancel.
  InstallInterruptHandler();
  Progress progress(args.quiet);
  ScanOutcome outcome = ScanSource(args.source, options, progress);
  // Only with more than one partition do --paths lines get a partition folder prefix.
  const bool many = outcome.scanned.size() > 1;
  for (ScannedPartition& sp : outcome.scanned) {
    uint64_t files = 0, folders = 0, bytes = 0;
    std::string out;
    // Only the tree listing gets a header and a totals line; JSON and --paths output stays one
    // entry per line.
    const bool listing = !args.json && !args.paths;
    if (listing) fmt::print("{} ({}):\n", sp.label, core::BootClassName(sp.boot_class));
    // With several partitions, paths begin with the folder recover's tree layout gives each.
    const std::string prefix =
        !args.paths || !many ? std::string()
        : sp.partition.gap   ? fmt::format("free sectors {}/", sp.partition.start)
                             : fmt::format("partition {}/", sp.partition.number);
    // The callback always returns true, so the whole found tree is walked.
    WalkFoundTree(*sp.engine(), [&](const FoundEntry& e) {
      // The type filter applies to files only: folders are always listed, so a filtered listing
      // can show folders with nothing under them.
      if (!e.record.IsDirectory && !filter.All() &&
          !filter.Allows(core::CategoryOfName(core::RecordName(e.record)))) {
        return true;
      }
      if (e.record.IsDirectory) {
        ++folders;
      } else {
        ++files;
        bytes += e.record.Size;
      }
      // Lines are gathered and written in large pieces: a listing may hold millions.
      if (args.json) {
        out += EntryJson(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      } else if (args.paths) {
        out += prefix + e.Path();
      } else {
        out += TreeLine(e);
      }
      out += '\n';
      if (out.size() >= kOutputPiece) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      return true;
    });
    // Writes what is left below the piece size once the walk ends, so each partition's lines come
    // out before its totals line.
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
    if (listing) {
      fmt::print("{} ({}) and {} found on {}\n", core::Counted(files, "file"), FormatSize(bytes),
                 core::Counted(folders, "folder"), sp.label);
    }
  }
  std::fflush(stdout);
  // The scans are released only after every partition has been printed, since the walk reads from
  // their engines.
  ReleaseScans(&outcome.scanned);
  // A failed or cancelled scan still has its scanned partitions listed above; its status is what
  // the command returns.
  return outcome.status;
}

}  // namespace

std::function<int()> SetupScan(CLI::App* sub) {
  auto args = std::make_shared<ScanArgs>();
  AddScanModeOptions(sub, &args->mode, &args->fresh);
  sub->add_option("--types", args->types,
                  "comma list of photo,audio,video,document,archive,other (default: all)");
  auto* json =
      sub->add_flag("--json", args->json, "one JSON object per found file or folder (JSON Lines)");
  // This output is meant for recover's PATH operands, which is why the prefix matches the folders
  // of recover's tree layout.
  sub->add_flag("--paths", args->paths,
                "one full path per line (folders end in /), as cat and recover take them")
      ->excludes(json);
  sub->add_flag("-q,--quiet", args->quiet, "no progress on stderr");
  sub->add_option("SOURCE", args->source,
                  "image file (IMAGE#N: one partition of it), block device, or "
                  "disk:N[:START:COUNT]")
      ->required();
  return [args]() { return Run(*args); };
}

}  // namespace korvalin::app

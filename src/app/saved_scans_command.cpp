// `korvalin scans` and `korvalin forget`: the saved deep scans of the scan-log directory.
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "combined/scan_source.h"
#include "core/scan_log_store.h"
#include "core/text_format.h"
#include "platform/error_codes.h"

namespace korvalin::app {


namespace {

// The source as a SOURCE operand names it: the image, "IMAGE#N" for a partition of a whole-disk
// image, the sectors of a whole-disk image no partition covers, or disk:N:START:COUNT.
std::string SourceOf(const core::ScanEntry& e) {
  if (e.disk_number != core::kImageDiskNumber) {
    return fmt::format("disk:{}:{}:{}", e.disk_number, e.start, e.count);
  }
  if (e.start == 0) return e.image_path;
  std::vector<combined::Partition> parts;
  std::string error;
  if (combined::ResolveSource(e.image_path, &parts, &error, /*with_gaps=*/true)) {
    for (const combined::Partition& p : parts) {
      if (p.start == e.start) return p.Label(e.image_path);
    }
  }
  return fmt::format("{} (sectors {}+{})", e.image_path, e.start, e.count);
}

}  // namespace

std::function<int()> SetupScans(CLI::App* sub) {
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "one JSON object per saved scan");
  return [json]() {
    auto& store = core::ScanLogStore::Instance();
    for (const core::ScanEntry& e : store.entries()) {
      uint64_t percent = e.count ? e.sectors_done * 100 / e.count : 0;
      if (*json) {
        nlohmann::json j = {{"source", SourceOf(e)},       {"folder", e.folder},
                            {"sectors_done", e.sectors_done}, {"sectors", e.count},
                            {"files_found", e.files_found},
                            {"finished", e.count != 0 && e.sectors_done >= e.count}};
        fmt::print("{}\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        fmt::print("{}: {}, {} found ({})\n", SourceOf(e),
                   percent >= 100 ? std::string("finished") : std::to_string(percent) + "% scanned",
                   core::Counted(e.files_found, "file"), e.folder);
      }
    }
    if (!*json && store.entries().empty()) fmt::print("No saved scans.\n");
    return kExitOk;
  };
}

std::function<int()> SetupForget(CLI::App* sub) {
  auto source = std::make_shared<std::string>();
  sub->add_option("SOURCE", *source, "the source whose saved scan is deleted")->required();
  return [source]() {
    auto& store = core::ScanLogStore::Instance();
    // Any spelling of the image finds its saves, those of all its partitions included.
    const std::string key = core::ScanLogStore::ImageKey(*source);
    std::vector<std::string> folders;
    for (const core::ScanEntry& e : store.entries()) {
      if (SourceOf(e) == *source || e.image_path == key || e.image_path == *source) {
        folders.push_back(e.folder);
      }
    }
    if (folders.empty()) {
      fmt::print(stderr, "korvalin: {}: no saved scan\n", *source);
      return kExitFailure;
    }
    // A scan running into one of them keeps it: deleting its catalogues under it would leave
    // a save that claims files and holds none.
    for (const auto& f : folders) {
      if (store.ScanFolderInUse(f)) {
        fmt::print(stderr,
                   "korvalin: {}: its scan is running; stop it (Ctrl-C keeps it saved) before "
                   "forgetting it\n",
                   *source);
        return kExitFailure;
      }
    }
    for (const auto& f : folders) store.DeleteSavedScan(f);
    int rc = store.WriteIndex();
    if (rc != kOk) {
      fmt::print(stderr, "korvalin: cannot rewrite the saved-scan index: {}\n", ErrorText(rc));
      return kExitFailure;
    }
    fmt::print("Forgot the saved scan of {}\n", *source);
    return kExitOk;
  };
}

}  // namespace korvalin::app

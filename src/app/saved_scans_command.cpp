// `korvalin scans` and `korvalin forget`: the saved deep scans of the scan-log directory.
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "combined/scan_source.h"
#include "core/scan_log_store.h"
#include "platform/error_codes.h"

namespace korvalin::app {


namespace {

std::string SourceOf(const core::ScanEntry& e) {
  if (e.disk_number == core::kImageDiskNumber) return e.image_path;
  return fmt::format("disk:{}:{}:{}", e.disk_number, e.start, e.count);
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
                            {"files_found", e.files_found}};
        fmt::print("{}\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        fmt::print("{}: {}% scanned, {} files found ({})\n", SourceOf(e), percent,
                   e.files_found, e.folder);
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
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(*source, ec).lexically_normal().string();
    std::vector<std::string> folders;
    for (const core::ScanEntry& e : store.entries()) {
      if (SourceOf(e) == *source || e.image_path == absolute) folders.push_back(e.folder);
    }
    if (folders.empty()) {
      fmt::print(stderr, "korvalin: {}: no saved scan\n", *source);
      return kExitFailure;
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

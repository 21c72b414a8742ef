/*
 * Finds the FAT fixture images and scans one through an engine, in a scan-log folder of its own.
 * The folder tree the engine reports is then walked breadth first into a path map and a sorted
 * file list. ScanImage has to run first, because CatalogueRecords reads back the catalogue files
 * that the scan wrote into run.scan_folder. FindEntry searches raw image bytes for a 32-byte
 * directory entry.
 */
#include "fat_test_util.h"

#include "support/scan_log_for_tests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "combined/engine_factory.h"
#include "core/found_file_catalog.h"
#include "core/scan_log_store.h"
#include "fat/fast_fat_recovery.h"

namespace korvalin::fat::testing {

std::filesystem::path FatFixtures() {
  return korvalin::testing::EnsureFixture("fat_images.sh", "fat_images.v7");
}

std::unique_ptr<ScanRun> ScanImage(const std::filesystem::path& image, bool direct) {
  auto run = std::make_unique<ScanRun>();
  // The scan log has to point into this run's temporary directory before StartNewScanFolder, so
  // that the new folder is created there.
  korvalin::testing::UseScanLogIn(run->data.path());
  core::ScanLogStore::Instance().StartNewScanFolder();
  run->scan_folder = core::ScanLogStore::Instance().CurrentScanFolder();
  if (direct) {
    run->engine = std::make_unique<CFastFatRecovery>();
    run->engine->OpenImage(image, 0);
  } else {
    run->engine = core::CreateEngineForImage(image, 0, false);
  }
  // When there is no engine or the scan fails, the run is returned with an empty tree, and result
  // keeps -1 or the scan's error.
  if (!run->engine) return run;
  run->engine->SetCallbacks(nullptr, nullptr, nullptr, 100);
  run->result = run->engine->Scan(nullptr);
  if (run->result != 0) return run;
  // Breadth first through the folder tree, as a browser would.
  struct Item {
    std::string path;
    core::FoundFileRecord record;
    uint32_t depth;
  };
  std::deque<Item> queue;
  core::RecordList top;
  EXPECT_EQ(run->engine->ListChildren(nullptr, 0, &top), 0);
  for (const auto& r : top) queue.push_back({std::string(core::RecordName(r)), r, 1});
  while (!queue.empty()) {
    Item item = queue.front();
    queue.pop_front();
    std::string folder;
    run->engine->GetFullPath(item.record, &folder);
    // The path rebuilt by the engine has to match the path built during this walk.
    EXPECT_EQ(folder + std::string(core::RecordName(item.record)), item.path);
    run->by_path[item.path] = item.record;
    if (!item.record.IsDirectory) {
      run->files.push_back(item.path);
      continue;
    }
    // Folders deeper than 64 levels are not expanded, so a folder that lists one of its ancestors
    // cannot make the walk endless.
    if (item.depth > 64) continue;
    core::RecordList children;
    EXPECT_EQ(run->engine->ListChildren(&item.record, item.depth, &children), 0);
    for (const auto& c : children) {
      queue.push_back({item.path + "/" + std::string(core::RecordName(c)), c, item.depth + 1});
    }
  }
  // Sorting makes the list independent of the order in which the engine lists children.
  std::sort(run->files.begin(), run->files.end());
  return run;
}

std::vector<core::FoundFileRecord> CatalogueRecords(const ScanRun& run) {
  // The record file is "Fast_<start>_<time>"; its side files add a further "_<kind>".
  std::string name;
  for (const auto& e : std::filesystem::directory_iterator(run.scan_folder)) {
    std::string n = e.path().filename().string();
    // Exactly two underscores selects the record file and skips its side files. If several match,
    // the last one the iterator yields wins.
    if (n.rfind("Fast_", 0) == 0 && std::count(n.begin(), n.end(), '_') == 2) name = n;
  }
  EXPECT_FALSE(name.empty()) << "no catalogue in " << run.scan_folder;
  std::vector<core::FoundFileRecord> out;
  if (name.empty()) return out;
  core::CFoundFileCatalog catalog;
  EXPECT_EQ(catalog.OpenCatalogIn(run.scan_folder, name), 0);
  // Record numbers start at 1 and run through TotalRecords.
  for (uint64_t n = 1; n <= catalog.TotalRecords(); ++n) {
    core::FoundFileRecord r;
    EXPECT_EQ(catalog.ReadRecord(static_cast<uint32_t>(n), &r), 0);
    out.push_back(r);
  }
  return out;
}

size_t FindEntry(const std::vector<uint8_t>& image, const std::string& tail, uint8_t attr) {
  for (size_t off = 0; off + 32 <= image.size(); off += 32) {
    // Byte 0 is not compared, so an entry matches whatever its first byte holds, including the
    // mark a deletion leaves there. Byte 11 is the attribute byte. The search steps in 32-byte
    // entries counted from the start of the image.
    if (image[off + 11] == attr && std::memcmp(&image[off + 1], tail.data(), 10) == 0) return off;
  }
  return std::string::npos;
}

}  // namespace korvalin::fat::testing

// Helpers of the FAT tests: fixture images, scanning one through the engine interface, and
// the found files as paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file_recovery_parse.h"
#include "support/test_support.h"

namespace korvalin::fat::testing {

// The folder that holds fat12.img, fat16.img, fat32.img and their *_src trees.
std::filesystem::path FatFixtures();

// A scan of one image through the factory, in a scan-log folder of its own.
struct ScanRun {
  korvalin::testing::TempDir data;  // XDG_DATA_HOME of this run
  std::unique_ptr<core::IFileRecoveryParse> engine;
  int result = -1;
  // Every record reachable from the top level, by "folder/…/name".
  std::map<std::string, core::FoundFileRecord> by_path;
  std::vector<std::string> files;     // paths of the file records, sorted
  std::filesystem::path scan_folder;  // where the scan's catalogue lies
};
// Opens `image` through the factory (or directly, when `direct`), scans it and lists the tree.
std::unique_ptr<ScanRun> ScanImage(const std::filesystem::path& image, bool direct = false);

// Every record in the run's catalogue, read from its files: also those a listing leaves out
// (pictures that failed the content check).
std::vector<core::FoundFileRecord> CatalogueRecords(const ScanRun& run);

// Byte offset in `image` of the 32-byte entry whose bytes 1..10 are `tail` and whose
// attributes are `attr`; npos when there is none.
size_t FindEntry(const std::vector<uint8_t>& image, const std::string& tail, uint8_t attr);

}  // namespace korvalin::fat::testing

// The catalogue at scale: one million records (100,000 of them folders) appended and flushed,
// collected by category, a folder of 10,000 children listed, and the memory it takes.
// Run: build-bench/bench/catalog_bench [folder]   (default: a folder under /tmp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/categories.h"
#include "core/found_file_catalog.h"

using korvalin::core::CFoundFileCatalog;
using korvalin::core::FoundFileRecord;
using korvalin::core::RecordList;
using korvalin::core::RelationKey;

namespace {

// Measures on the steady clock, so changes to the system clock do not skew the timings.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// statm holds total pages and then resident pages, so the second number is the one used. For
// example, 25,000 resident pages of 4096 bytes give 100,000 KiB. If the file cannot be read, both
// stay 0 and the result is 0.
long ResidentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Indexed by i % 10, so each extension goes to a tenth of the files.
const char* kExtensions[] = {"jpg", "doc", "mp3", "avi", "zip", "bin", "txt", "png", "xyz", "pdf"};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder =
      argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "korvalin-catalog-bench";
  // The catalogue must start empty, so whatever is at the given path is deleted first.
  std::filesystem::remove_all(folder);
  constexpr uint32_t kRecords = 1000000;
  constexpr uint32_t kFolders = 100000;
  // Taken before the catalogue is constructed, so the later difference covers the catalogue's own
  // memory.
  long rss_before = ResidentKiB();
  CFoundFileCatalog cat;
  if (cat.OpenCatalogIn(folder, "Fast_0_bench") != 0) return 1;

  // Folder f (1-based) lives under folder f / 10 (the root for the first ten); files are
  // spread over the folders, ten per folder, except folder 1, which gets 10,000 of its own.
  auto start = std::chrono::steady_clock::now();
  // 64 bytes is enough for the longest name, "file 999999.jpg".
  char name[64];
  for (uint32_t i = 0; i < kRecords; ++i) {
    FoundFileRecord* r = cat.NewRecord();
    bool is_folder = i < kFolders;
    r->IsDirectory = is_folder;
    r->ContentOk = 1;
    r->Size = is_folder ? 0 : 1000 + i;
    if (is_folder) {
      // Folder ids are 1-based and their OwnId is 1000 + id, which is what RelationKey(1, 1000 +
      // parent) addresses. For example, id 25 has parent 2 and is added under RelationKey(1,
      // 1002). Ids 1 to 9 have parent 0 and go under RelationKey(0, 5).
      uint32_t id = i + 1;
      r->OwnId = 1000 + id;
      std::snprintf(name, sizeof name, "folder %u", id);
      korvalin::core::SetRecordName(r, name);
      uint32_t parent = id / 10;
      uint64_t key = parent == 0 ? RelationKey(0, 5) : RelationKey(1, 1000 + parent);
      cat.AddChild(key, r->RecordNo, r->OwnId, r->Name);
    } else {
      // File ids start at 2,100,000, well above the folder ids 1001 to 101,000.
      r->OwnId = 2000000 + i;
      std::snprintf(name, sizeof name, "file %u.%s", i, kExtensions[i % 10]);
      korvalin::core::SetRecordName(r, name);
      // Files 100,000 to 109,999 go to folder 1. Later ones go to 1 + i % 100,000, so file 123,456
      // goes to folder 23,457.
      uint32_t parent = i < kFolders + 10000 ? 1 : 1 + i % kFolders;
      cat.AddChild(RelationKey(1, 1000 + parent), r->RecordNo, r->OwnId, nullptr);
    }
  }
  // The final flush counts as part of the append time.
  int rc = cat.Flush();
  double append = Seconds(start);
  long rss_after = ResidentKiB();

  start = std::chrono::steady_clock::now();
  RecordList photos;
  cat.CollectByType(std::string(korvalin::core::kPhotoList), &photos);
  double collect = Seconds(start);

  start = std::chrono::steady_clock::now();
  RecordList all;
  // Several category lists are joined with '|' and followed by the ".other" token.
  cat.CollectByType(std::string(korvalin::core::kPhotoList) + "|" +
                        std::string(korvalin::core::kOfficeList) + "|.other",
                    &all);
  double collect_many = Seconds(start);

  start = std::chrono::steady_clock::now();
  RecordList children;
  // Lists folder 1 (OwnId 1001), which holds its 10,000 files, folders 10 to 19, and the few files
  // whose modulo lands on it.
  cat.ListUnder(RelationKey(1, 1001), &children);
  double list = Seconds(start);

  start = std::chrono::steady_clock::now();
  // Nothing was added since the last flush, so this times the cost of a flush alone, averaged over
  // 100 calls.
  for (int i = 0; i < 100; ++i) cat.Flush();
  double idle_flush = Seconds(start) / 100;

  start = std::chrono::steady_clock::now();
  std::string path;
  // Covers the last 1000 records, read by numbers 999,001 to 1,000,000. The last path found is
  // printed as a sample.
  for (uint32_t i = kRecords - 1000; i < kRecords; ++i) {
    FoundFileRecord r;
    cat.ReadRecord(i + 1, &r);
    path = cat.FullPath(r);
  }
  double paths = Seconds(start) / 1000;

  std::printf("append %u records (%u folders) and flush: %.3f s (result %d)\n", kRecords,
              kFolders, append, rc);
  std::printf("memory added by the catalogue: %.1f MB\n", (rss_after - rss_before) / 1024.0);
  std::printf("CollectByType(photo list): %.3f s, %zu records\n", collect, photos.size());
  std::printf("CollectByType(photo|office|other): %.3f s, %zu records\n", collect_many,
              all.size());
  std::printf("list a folder of %zu children: %.1f ms\n", children.size(), list * 1000);
  std::printf("flush with nothing new: %.3f ms\n", idle_flush * 1000);
  std::printf("full path of a file (%s): %.1f us\n", path.c_str(), paths * 1e6);
  // The catalogue is closed before its folder is removed.
  cat.CloseCatalog();
  std::filesystem::remove_all(folder);
  return 0;
}

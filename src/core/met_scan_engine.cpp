/*
 * Opens the source of a deep scan over one clamped range of sectors and ties it to a catalogue and
 * the met-sector list beside it. BeginMetScan uses the range's start in a new catalogue's name, so
 * it belongs after OpenRange; StartRebuild saves the met list before the catalogue is emptied.
 */
#include "core/met_scan_engine.h"

#include "core/scan_log_store.h"
#include "platform/platform.h"

namespace korvalin::core {

namespace {

// The list of met sectors beside the catalogue.
constexpr const char* kMetSuffix = "_Met";

}  // namespace

int CMetScanEngine::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  return OpenRange(image, 0, 0, drive);
}

int CMetScanEngine::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  std::filesystem::path path = platform::DiskDevicePath(disk);
  if (path.empty()) return kErrFileNotFound;
  return OpenRange(path, start, count, drive);
}

int CMetScanEngine::OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                              uint16_t drive) {
  // open_ is cleared first, so a failure below leaves the engine closed with the previous source
  // already released.
  open_ = false;
  device_.Close();
  int rc = disk::OpenDevicePath(device, &device_);
  if (rc != kOk) return rc;
  if (start >= device_.sector_count) return kErrInvalidParameter;
  // A count of 0, or one running past the end, is clamped: 1000 sectors, start 100, count 2000
  // gives 900.
  if (count == 0 || count > device_.sector_count - start) count = device_.sector_count - start;
  start_ = start;
  count_ = count;
  drive_ = drive;
  open_ = true;
  return kOk;
}

int CMetScanEngine::Scan(const std::string*) { return kOk; }
int CMetScanEngine::GetNextFreeRun(uint64_t*, uint64_t*) { return 0; }
int CMetScanEngine::LoadVolumeBitmap() { return 0; }

int CMetScanEngine::BeginMetScan(const std::string& prefix, const std::string& saved_name) {
  const std::string name =
      saved_name.empty() ? CatalogueName(prefix, static_cast<int64_t>(start_)) : saved_name;
  int rc = OpenCatalogue(name);
  if (rc != kOk) return rc;
  // With a saved name, Open reads back the list that scan wrote; with a new name, a file left at
  // that path is removed.
  met_.Open(catalog()->record_path().string() + kMetSuffix, !saved_name.empty());
  return kOk;
}

int CMetScanEngine::StartRebuild() {
  int rc = met_.Save();
  if (rc != kOk) return rc;
  if (catalog() == nullptr) return kErrInvalidHandle;
  return StartCatalogueOver();
}

}  // namespace korvalin::core

// CMetScanEngine: the part of a deep engine that the combined engine's sector scan feeds and
// that writes its whole catalogue when the scan ends (the deep NTFS and deep FAT engines). It
// owns the source, opened for reading over one range of sectors, and the list of sectors the
// scan met (kept beside the catalogue, so that a continued scan knows them all). An engine adds
// what it notes of a sector and how it rebuilds its finds from what was met.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/catalogue_engine.h"
#include "core/met_sector_log.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"

namespace korvalin::core {

class CMetScanEngine : public CCatalogueEngine {
 public:
  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  // Opens the source for reading over sectors [start, start + count) (count 0: to the end).
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // The scan is driven by the combined engine: 0, and nothing is done here.
  int Scan(const std::string* saved_name) override;
  int GetNextFreeRun(uint64_t* position, uint64_t* length) override;
  int LoadVolumeBitmap() override;

  // Appends the sectors met since the last call to the list beside the catalogue.
  int SaveProgress() { return met_.Save(); }

 protected:
  explicit CMetScanEngine(EngineKind engine) : CCatalogueEngine(engine) {}

  // Opens the catalogue of a scan and the list of sectors beside it: with an empty name a new
  // catalogue "<prefix><start sector>_<local time>" and an empty list, otherwise the saved
  // catalogue of that name and the sectors its scan had met.
  int BeginMetScan(const std::string& prefix, const std::string& saved_name);
  // Saves the list and empties the catalogue, to be written again from everything met. 0, or
  // the error that leaves the engine without a catalogue to write.
  int StartRebuild();

  MetSectorLog& met() { return met_; }
  disk::SectorDevice& device() { return device_; }
  bool is_open() const { return open_; }
  uint64_t range_start() const { return start_; }
  uint64_t range_count() const { return count_; }
  uint16_t drive() const { return drive_; }

 private:
  disk::SectorDevice device_;
  bool open_ = false;
  uint64_t start_ = 0;
  uint64_t count_ = 0;
  uint16_t drive_ = 0;
  MetSectorLog met_;
};

}  // namespace korvalin::core

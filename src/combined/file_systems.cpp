/*
 * Holds the table of known file systems and the steps that read a partition's first 16 KiB,
 * classify it against the table in order, and build the matching quick engine. OpenQuickEngine
 * chains these steps: open the device, read the boot area at `start`, classify it, create the
 * engine, then open that engine on the image or the range.
 */
#include "combined/file_systems.h"

#include "core/fast_ext_recovery.h"
#include "fat/boot_sector.h"
#include "fat/fast_fat_recovery.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::core {

namespace {

// The ext superblock sits at byte 1024 of the partition, so the test reads from that offset within
// the probe.
bool HoldsExt(const uint8_t* first_16k) { return IsExtSuperblock(first_16k + 1024); }

template <class Engine>
std::unique_ptr<IFileRecoveryParse> Make() {
  return std::make_unique<Engine>();
}

}  // namespace

const std::vector<FileSystemRow>& FileSystems() {
  // Built once, on the first call. Its order decides the class whenever more than one test would
  // hold.
  static const std::vector<FileSystemRow> kRows = {
      {BootClass::kNtfs, "NTFS", ntfs::IsNtfsBootSector, Make<ntfs::CFastNtfsRecovery>},
      {BootClass::kFat, "FAT", fat::IsFatBootSector, Make<fat::CFastFatRecovery>},
      {BootClass::kExt, "ext", HoldsExt, Make<CFastExtRecovery>},
  };
  return kRows;
}

int ReadBootArea(disk::SectorDevice& device, uint64_t start, std::vector<uint8_t>* probe) {
  // Zero-filled first, so a short read leaves zeros rather than old bytes in the tail.
  probe->assign(kProbeSize, 0);
  // The byte offset is start times the sector size: sector 2048 at 512 bytes is byte 1048576.
  int rc = platform::Seek(device.handle, start * device.sector_size);
  if (rc != kOk) return rc;
  uint64_t got = 0;
  return disk::ReadAll(kProbeSize, device.handle, probe->data(), &got);
}

BootClass ClassifyBootArea(const uint8_t* first_16k) {
  for (const FileSystemRow& row : FileSystems()) {
    if (row.holds(first_16k)) return row.boot_class;
  }
  return BootClass::kOther;
}

const char* BootClassName(BootClass c) {
  for (const FileSystemRow& row : FileSystems()) {
    if (row.boot_class == c) return row.name;
  }
  // Any class with no row, such as kOther, gets this name.
  return "other";
}

std::unique_ptr<IFileRecoveryParse> NewQuickEngine(BootClass c) {
  for (const FileSystemRow& row : FileSystems()) {
    if (row.boot_class == c) return row.quick_engine();
  }
  return nullptr;
}

std::unique_ptr<IFileRecoveryParse> OpenQuickEngine(const std::filesystem::path& path,
                                                    bool whole_image, uint64_t start,
                                                    uint64_t count, uint16_t drive) {
  disk::SectorDevice device;
  const int rc =
      whole_image ? disk::OpenImageDevice(path, &device) : disk::OpenDevicePath(path, &device);
  // A start at or past the device's end leaves nothing to classify.
  if (rc != kOk || start >= device.sector_count) return nullptr;
  std::vector<uint8_t> probe;
  if (ReadBootArea(device, start, &probe) != kOk) return nullptr;
  auto engine = NewQuickEngine(ClassifyBootArea(probe.data()));
  if (!engine) return nullptr;
  // The engine's open error comes back from its scan.
  if (whole_image) {
    engine->OpenImage(path, drive);
  } else {
    engine->OpenRange(path, start, count, drive);
  }
  return engine;
}

}  // namespace korvalin::core

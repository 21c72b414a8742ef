// The file systems Korvalin knows by their boot area, one row each: the test that tells it, its
// name, and the quick engine that reads its deleted files. A new file system is one row here
// and its own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/file_recovery_parse.h"
#include "disk/sector_device.h"

namespace korvalin::core {

enum class BootClass { kNtfs, kFat, kExt, kOther };

struct FileSystemRow {
  BootClass boot_class;
  const char* name;  // "NTFS"
  // True when the first kProbeSize bytes of a partition hold this file system's boot area.
  bool (*holds)(const uint8_t* first_16k);
  // Its quick engine, not opened yet.
  std::unique_ptr<IFileRecoveryParse> (*quick_engine)();
};

// In the order the boot areas are tried: NTFS, FAT, then ext (the superblock at offset 1024).
const std::vector<FileSystemRow>& FileSystems();

// Bytes the boot area is read and classified from.
inline constexpr size_t kProbeSize = 16384;

// Reads the kProbeSize bytes that are classified, from sector `start` of an open device: 0, the
// read's error, or 30 when fewer arrive.
int ReadBootArea(disk::SectorDevice& device, uint64_t start, std::vector<uint8_t>* probe);

// The first row whose test holds; other when none.
BootClass ClassifyBootArea(const uint8_t* first_16k);
// "NTFS", "FAT", "ext", "other".
const char* BootClassName(BootClass c);

// The quick engine for a class, not opened; null for other.
std::unique_ptr<IFileRecoveryParse> NewQuickEngine(BootClass c);

// The quick engine for the file system at sectors [start, start + count) of `device` (an image
// file or a block device; `whole_image`: the image file holds the partition from its byte 0),
// opened. Null when the device cannot be opened, when its boot area cannot be read whole or
// holds no file system with a quick engine. An engine whose own open fails is returned, so
// that its scan says why.
std::unique_ptr<IFileRecoveryParse> OpenQuickEngine(const std::filesystem::path& device,
                                                    bool whole_image, uint64_t start,
                                                    uint64_t count, uint16_t drive);

}  // namespace korvalin::core

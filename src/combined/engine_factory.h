// The engine factory: reads the first 16 KiB of a partition, classifies its boot sector and
// builds the engine for it, already opened. The caller owns the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/file_recovery_parse.h"
#include "disk/sector_device.h"

namespace korvalin::core {

enum class BootClass { kNtfs, kFat, kExt, kOther };

// Bytes the factory reads and classifies.
inline constexpr size_t kProbeSize = 16384;

// Reads the kProbeSize bytes that are classified, from sector `start` of an open device: 0, the
// read's error, or 30 when fewer arrive.
int ReadBootArea(disk::SectorDevice& device, uint64_t start, std::vector<uint8_t>* probe);

// NTFS first, then FAT, then ext (the superblock at offset 1024), else other.
BootClass ClassifyBootArea(const uint8_t* first_16k);
const char* BootClassName(BootClass c);

// Null when the device cannot be opened, when 16 KiB cannot be read whole at `start`, or when
// the class is other (or its engine is not available) without the professional flag.
std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(int disk, uint64_t start, uint64_t count,
                                                        uint16_t drive, bool professional);
std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::filesystem::path& image,
                                                         uint16_t drive, bool professional);
// A range of sectors of a block device or of a whole-disk image file.
std::unique_ptr<IFileRecoveryParse> CreateEngineForRange(const std::filesystem::path& device,
                                                         uint64_t start, uint64_t count,
                                                         uint16_t drive, bool professional);

// The engine the factory would build for a class; null when that engine does not exist.
std::unique_ptr<IFileRecoveryParse> NewEngineForClass(BootClass c, bool professional);

}  // namespace korvalin::core

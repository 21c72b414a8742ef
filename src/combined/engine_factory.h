// The engine factory: reads the first 16 KiB of a partition, classifies its boot sector and
// builds the engine for it (the quick engine of its file system, or the formatted and deep
// modes' engine), already opened. The caller owns the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "combined/file_systems.h"
#include "core/file_recovery_parse.h"
#include "disk/sector_device.h"

namespace korvalin::core {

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

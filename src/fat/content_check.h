// Whether the first bytes of a found file's data fit its name's extension. The file-type
// detectors decide; this is the one place the FAT engine asks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disk/sector_device.h"

namespace korvalin::fat {

// True when `data` (`length` bytes read at device sector `sector`, the first sector of the
// file's first cluster) may start a file of type `extension` (the text after the last "." of
// the name, any case). Extensions the detectors do not know pass. Detectors that look further
// read on from `device`.
bool ContentFitsExtension(std::string_view extension, const uint8_t* data, size_t length,
                          disk::SectorDevice& device, uint64_t sector);

}  // namespace korvalin::fat

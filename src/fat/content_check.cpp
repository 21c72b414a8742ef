/*
 * Hands a found file's first bytes, their device sector and the sector size to the file-type
 * detectors, which may read further.
 */
#include "fat/content_check.h"

#include "filetype/identify.h"

namespace korvalin::fat {

bool ContentFitsExtension(std::string_view extension, const uint8_t* data, size_t length,
                          disk::SectorDevice& device, uint64_t sector) {
  return filetype::CheckContentByExtension(data, length, extension, device, device.sector_size,
                                           sector);
}

}  // namespace korvalin::fat

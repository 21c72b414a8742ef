/*
 * Checks whether a found file's first bytes still match the header test for its name's extension.
 * Resident data are tested in memory. For non-resident data, the first device sector of the first
 * run is read and tested, and its absolute sector number is passed along.
 */
#include "ntfs/content_check.h"

#include <vector>

#include "core/found_file_record.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

bool CheckFoundFileContent(NtfsVolume& volume, std::string_view name, const FileData& data) {
  std::string_view ext = core::NameExtension(name);
  if (data.resident) {
    // Empty resident data is the only failure that does not come from the header test.
    if (data.bytes.empty()) return false;
    if (ext.empty()) return true;
    return filetype::CheckContentByExtension(data.bytes.data(), data.bytes.size(), ext,
                                             volume.device(), volume.bytes_per_sector(), 0);
  }
  // The first cluster of a compressed or encrypted stream does not hold the file's first bytes.
  if (ext.empty() || data.runs.empty() || data.runs.front().sparse || data.compressed() ||
      data.encrypted()) {
    return true;
  }
  disk::SectorDevice& device = volume.device();
  // The cluster number is turned into device sectors from the volume's start, for example lcn 10
  // with 4096-byte clusters on 512-byte sectors gives start + 80.
  uint64_t sector =
      volume.start_sector() + data.runs.front().lcn * volume.cluster_size() / device.sector_size;
  // Sector 0 is never read and passes.
  if (sector == 0) return true;
  std::vector<uint8_t> first(device.sector_size);
  uint32_t got = 0;
  // A read error passes rather than flagging the file.
  if (disk::ReadSectors(1, device, first.data(), sector, device.sector_size, &got) != kOk) {
    return true;
  }
  return filetype::CheckContentByExtension(first.data(), first.size(), ext, device,
                                           device.sector_size, sector);
}

}  // namespace korvalin::ntfs

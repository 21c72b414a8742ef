// Feeding sectors to the carving engine the way the combined deep engine does: the range is
// read in 64 KiB chunks, every sector of a chunk goes to CarveAtSector in ascending order, and
// the walk moves on by the advance the engine reports (preset to one sector), also past the
// chunk's end without reading the sectors it skips.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disk/sector_device.h"
#include "filetype/file_type_recovery.h"
#include "platform/error_codes.h"

namespace korvalin::filetype::testing {

struct CarveStep {
  uint64_t sector;
  uint64_t advance;
};

struct FeedResult {
  int result = kOk;         // kCancelled when the engine stopped the walk
  uint64_t stopped_at = 0;  // the sector where it stopped
  uint64_t found = 0;
  std::vector<CarveStep> carved;  // every sector where a file was carved, with its advance
};

inline FeedResult FeedSectors(CFileTypeRecovery& engine, disk::SectorDevice& device, uint64_t first,
                              uint64_t count) {
  FeedResult result;
  const uint32_t ss = device.sector_size;
  const uint64_t per_chunk = disk::kChunkSize / ss;
  std::vector<uint8_t> chunk(disk::kChunkSize);
  uint64_t offset = 0;
  while (offset < count) {
    uint32_t n = static_cast<uint32_t>(std::min(per_chunk, count - offset));
    uint32_t got = 0;
    disk::ReadSectors(n, device, chunk.data(), first + offset, ss, &got);
    uint64_t i = 0;
    while (i < got) {
      uint64_t sector = first + offset + i;
      uint64_t step = 1;
      int rc = engine.CarveAtSector(ss, chunk.data() + i * ss, ss, sector, offset + i, count, -1,
                                    device, &step, &result.found);
      if (rc == kCancelled) {
        result.result = kCancelled;
        result.stopped_at = sector;
        return result;
      }
      if (rc == kOk) result.carved.push_back({sector, step});
      i += step;
    }
    offset += std::max<uint64_t>(i, n);
  }
  return result;
}

}  // namespace korvalin::filetype::testing

#include "filetype/carving_context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/error_codes.h"

namespace korvalin::filetype {

bool TsRangeList::Contains(uint64_t sector) const {
  for (const Range& r : ranges_) {
    if (r.first <= sector && sector <= r.last) return true;
  }
  return false;
}

bool CarvingContext::AllocateBuffers() {
  if (!batch_) batch_.reset(new (std::nothrow) uint8_t[kBatchBytes]);
  if (!probe_) probe_.reset(new (std::nothrow) uint8_t[kProbeBytes]);
  return batch_ && probe_;
}

void CarvingContext::ReleaseBuffers() {
  batch_.reset();
  probe_.reset();
}

bool CarvingContext::ReadSectors(uint64_t first_lba, uint32_t count, uint8_t* out) const {
  uint32_t got = 0;
  return source.Read(first_lba, count, sector_size, out, &got) == kOk && got == count;
}

uint32_t CarvingContext::ReadSectorsUpTo(uint64_t first_lba, uint32_t count, uint8_t* out) {
  uint32_t got = 0;
  if (source.Read(first_lba, count, sector_size, out, &got) == kOk && got == count) return count;
  got = std::min(got, count);
  // The failed read may have stopped anywhere before the bad sector (a disk refuses a whole
  // request for one sector in it): the sectors after what arrived are asked for one by one.
  // A failing disk answers good sectors fast and bad ones slowly, so this costs one failed read
  // per bad sector, where halving the request would cost several.
  while (got < count) {
    uint32_t one = 0;
    uint8_t* sector = out + size_t{got} * sector_size;
    if (source.Read(first_lba + got, 1, sector_size, sector, &one) != kOk || one != 1) {
      if (unreadable_in_file >= kMaxUnreadableInFile) break;
      ++unreadable_in_file;
      std::memset(sector, 0, sector_size);
    }
    ++got;
  }
  return got;
}

CarvingContext& SharedCarvingContext() {
  static CarvingContext context;
  return context;
}

}  // namespace korvalin::filetype

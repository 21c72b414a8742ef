#include "filetype/carving_context.h"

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

CarvingContext& SharedCarvingContext() {
  static CarvingContext context;
  return context;
}

}  // namespace korvalin::filetype

// Synthetic music mobile application files ("MMMD"). Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMmf(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "MMMD") ? TypeCode::kMmf : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMmfHeader{TestMmf, {1, {'M'}}};

uint64_t MeasureMmf(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 256 * kMiB);
}

}  // namespace korvalin::filetype

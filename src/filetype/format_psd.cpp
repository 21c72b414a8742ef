// Photoshop documents ("8BPS"). Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestPsd(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 40 && At(p, count, 0, "8BPS") ? TypeCode::kPsd : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kPsdHeader{TestPsd, {1, {'8'}}};

uint64_t MeasurePsd(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 128 * kMiB);
}

}  // namespace korvalin::filetype

// Material Exchange Format: the key of a closed, complete header partition pack. Runs to the
// next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMxf(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02\x01\x01\x02\x04\x00")
             ? TypeCode::kMxf
             : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMxfHeader{TestMxf, {1, {0x06}}};

uint64_t MeasureMxf(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

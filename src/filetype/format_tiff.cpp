// TIFF in either byte order. Runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestTiff(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "MM\x00*") || At(p, count, 0, "II*\x00") ? TypeCode::kTif
                                                                  : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kTiffHeader{TestTiff, {2, {'M', 'I'}}};

uint64_t MeasureTiff(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 128 * kMiB);
}

}  // namespace korvalin::filetype

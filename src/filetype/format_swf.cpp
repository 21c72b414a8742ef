// Flash movies: "FWS" (uncompressed, versions below 6) carries its length at offset 4;
// "CWS" (zlib-compressed, versions 6 to 15) is carved as one sector.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestSwf(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 4) return TypeCode::kNoMatch;
  if (At(p, count, 0, "CWS") && p[3] >= 6 && p[3] <= 15) return TypeCode::kSwf;
  if (At(p, count, 0, "FWS") && p[3] < 6) return TypeCode::kSwf;
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kSwfHeader{TestSwf, {2, {'C', 'F'}}};

uint64_t MeasureSwf(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (!At(bytes, count, 0, "FWS") || count < 8) return ctx.sector_size;
  return std::min<uint64_t>(le32(bytes, 4), 256 * kMiB);
}

}  // namespace korvalin::filetype

// 3GPP files: an "ftyp" box with a 3gp brand. The boxes give the length (or the next header).
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode Test3gp(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 4, "ftyp") && At(p, count, 8, "3gp") ? TypeCode::k3gp : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest k3gpHeader{Test3gp, {0, {}}};

uint64_t Measure3gp(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureIsoBoxes(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

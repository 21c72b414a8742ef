// QuickTime movies: a leading "moov" atom or an "ftyp" box with the "qt  " brand. The boxes give
// the length (or the next header).
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestQuickTime(CarvingContext&, const uint8_t* p, size_t count) {
  if (At(p, count, 0, "moov")) return TypeCode::kMov;
  return At(p, count, 4, "ftyp") && At(p, count, 8, "qt  ") ? TypeCode::kMov : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kQuickTimeHeader{TestQuickTime, {0, {}}};

uint64_t MeasureQuickTime(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureIsoBoxes(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

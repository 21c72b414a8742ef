// Flash video: "FLV", version 1, a 9-byte header. Runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestFlv(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 9 || !At(p, count, 0, "FLV") || p[3] != 1) return TypeCode::kNoMatch;
  return At(p, count, 5, "\x00\x00\x00\x09") ? TypeCode::kFlv : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kFlvHeader{TestFlv, {1, {'F'}}};

uint64_t MeasureFlv(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

// MTS (AVCHD) streams, recognised by a program association section at the start of the sector.
// The header right after a carved MTS file is not taken (the context's mts flag), so that one
// recording is not split at its next association section. Runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMts(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (ctx.mts_flag) return TypeCode::kNoMatch;
  return At(p, count, 0, "\x00\x00\xB0\x11\x00\x00\xC1\x00") ? TypeCode::kMts : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMtsHeader{TestMts, {1, {0x00}}};

uint64_t MeasureMts(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

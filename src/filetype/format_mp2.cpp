// MPEG-1 audio layer II starting with one particular frame header (384 kbit/s, 48 kHz, stereo,
// no CRC, no flags). Runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMp2(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\xFF\xFD\xE4\x00") ? TypeCode::kMp2 : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMp2Header{TestMp2, {1, {0xFF}}};

uint64_t MeasureMp2(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 256 * kMiB);
}

}  // namespace korvalin::filetype

// RIFF containers: AVI video, WAVE audio and WebP pictures. The RIFF chunk size gives the
// length.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

// Takes a RIFF file as AVI only when the "AVI " form type is followed at offset 12 by a LIST
// chunk.
TypeCode TestAvi(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "RIFF") && At(p, count, 8, "AVI ") && At(p, count, 12, "LIST")
             ? TypeCode::kAvi
             : TypeCode::kNoMatch;
}

// WAVE needs its "fmt " chunk first, at offset 12.
TypeCode TestWav(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "RIFF") && At(p, count, 8, "WAVE") && At(p, count, 12, "fmt ")
             ? TypeCode::kWav
             : TypeCode::kNoMatch;
}

// WebP is taken only when one of the three VP8 chunk kinds stands at offset 12.
TypeCode TestWebp(CarvingContext&, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "RIFF") || !At(p, count, 8, "WEBP")) return TypeCode::kNoMatch;
  return At(p, count, 12, "VP8 ") || At(p, count, 12, "VP8L") || At(p, count, 12, "VP8X")
             ? TypeCode::kWebp
             : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kWebpHeader{TestWebp, {1, {'R'}}};
const HeaderTest kAviHeader{TestAvi, {1, {'R'}}};
const HeaderTest kWavHeader{TestWav, {1, {'R'}}};

uint64_t MeasureRiff(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  // With fewer than the 16 bytes the tests read, the file is taken as one sector.
  if (count < 16) return ctx.sector_size;
  // The RIFF size counts the bytes after its 8-byte chunk head, so a size of 1000 gives 1008.
  return uint64_t{le32(bytes, 4)} + 8;
}

}  // namespace korvalin::filetype

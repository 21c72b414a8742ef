// Matroska (mkv): the EBML magic. Runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMatroska(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\x1A\x45\xDF\xA3") ? TypeCode::kMkv : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMatroskaHeader{TestMatroska, {1, {0x1A}}};

uint64_t MeasureMatroska(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 64 * kGiB);
}

}  // namespace korvalin::filetype

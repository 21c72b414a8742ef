// GIF pictures end with the trailer byte 3B after a zero block terminator; an occurrence counts
// only where the sector's remaining bytes are zero or it ends on a sector boundary.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

TypeCode TestGif(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 6 || !At(p, count, 0, "GIF")) return TypeCode::kNoMatch;
  return IsDigit(p[3]) && IsDigit(p[4]) && p[5] >= 'a' && p[5] <= 'z' ? TypeCode::kGif
                                                                      : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kGifHeader{TestGif, {1, {'G'}}};

uint64_t MeasureGif(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  constexpr std::string_view kTrailer = Marker("\x00\x3B");
  const uint32_t ss = ctx.sector_size;
  size_t end = FindPaddedEnd(bytes, std::min<size_t>(count, ss), kTrailer, ss);
  if (end != kNotFound) return end;
  return BatchWalk(ctx, 128 * kMiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t e = FindPaddedEnd(b.data, b.size, kTrailer, ss);
                     if (e == kNotFound) return std::nullopt;
                     return b.offset + e;
                   });
}

}  // namespace korvalin::filetype

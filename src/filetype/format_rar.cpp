// RAR archives (format 1.5 to 4). The archive ends with its end-of-archive block, accepted
// where the sector's remaining bytes are zero or it ends on a sector boundary.
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestRar(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "Rar!\x1A\x07\x00") ? TypeCode::kRar : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kRarHeader{TestRar, {1, {'R'}}};

uint64_t MeasureRar(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr std::string_view kEndBlock = Marker("\xC4\x3D\x7B\x00\x40\x07\x00");
  const uint32_t ss = ctx.sector_size;
  return BatchWalk(ctx, 4 * kGiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t end = FindPaddedEnd(b.data, b.size, kEndBlock, ss);
                     if (end == kNotFound) return std::nullopt;
                     return b.offset + end;
                   });
}

}  // namespace korvalin::filetype

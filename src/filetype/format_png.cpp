// PNG pictures end with their IEND chunk (type and CRC); an occurrence counts only where the
// sector's remaining bytes are zero or it ends on a sector boundary.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestPng(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\x89PNG\x0D\x0A\x1A\x0A") ? TypeCode::kPng : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kPngHeader{TestPng, {1, {0x89}}};

uint64_t MeasurePng(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  constexpr std::string_view kEnd = Marker("IEND\xAE\x42\x60\x82");
  const uint32_t ss = ctx.sector_size;
  size_t end = FindPaddedEnd(bytes, std::min<size_t>(count, ss), kEnd, ss);
  if (end != kNotFound) return end;
  return BatchWalk(ctx, 128 * kMiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t e = FindPaddedEnd(b.data, b.size, kEnd, ss);
                     if (e == kNotFound) return std::nullopt;
                     return b.offset + e;
                   });
}

}  // namespace korvalin::filetype

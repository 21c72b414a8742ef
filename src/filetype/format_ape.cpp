// Monkey's Audio (ape). An APEv2 tag at the end has a header and a footer, each starting with
// "APETAGEX" and version 2000; the file ends with the 32-byte footer.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestApe(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "MAC ") ? TypeCode::kApe : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kApeHeader{TestApe, {1, {'M'}}};

uint64_t MeasureApe(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr std::string_view kTag = Marker("APETAGEX\xD0\x07");
  constexpr uint64_t kFooterSize = 32;
  return BatchWalk(ctx, 2 * kGiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t first = FindForward(b.data, b.size, kTag);
                     if (first == kNotFound) return std::nullopt;
                     size_t second = FindForward(b.data, b.size, kTag, first + kTag.size());
                     if (second == kNotFound) return b.offset + b.size;
                     return b.offset + second + kFooterSize;
                   });
}

}  // namespace korvalin::filetype

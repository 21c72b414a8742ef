// RealMedia (.RMF). The file ends after an empty index chunk when the writer left one.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestRealMedia(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, ".RMF") ? TypeCode::kRmvb : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kRealMediaHeader{TestRealMedia, {1, {'.'}}};

uint64_t MeasureRealMedia(CarvingContext& ctx, const uint8_t*, size_t) {
  // "INDX", chunk size 20, version 0, no entries, stream 2, no next index.
  constexpr std::string_view kLastIndex =
      Marker("INDX\x00\x00\x00\x14\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00");
  return BatchWalk(ctx, 6 * kGiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t at = FindForward(b.data, b.size, kLastIndex);
                     if (at == kNotFound) return std::nullopt;
                     return b.offset + at + kLastIndex.size();
                   });
}

}  // namespace korvalin::filetype

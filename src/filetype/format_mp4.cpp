// MPEG-4 files of the ISO base media family ("ftyp" brand iso* or mp42). Some writers leave a
// "free" box with their name near the end; otherwise the file runs to the next header.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMp4(CarvingContext&, const uint8_t* p, size_t count) {
  if (At(p, count, 4, "ftyp") && (At(p, count, 8, "iso") || At(p, count, 8, "mp42"))) {
    return TypeCode::kMp4;
  }
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMp4Header{TestMp4, {0, {}}};

uint64_t MeasureMp4(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr std::string_view kProducer = Marker("freeIsoMedia File Produced");
  return BatchWalk(ctx, 6 * kGiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t at = FindForward(b.data, b.size, kProducer);
                     if (at == kNotFound) return std::nullopt;
                     size_t end = at + kProducer.size();
                     while (end < b.size && b.data[end] != 0) ++end;
                     return b.offset + end;
                   });
}

}  // namespace korvalin::filetype

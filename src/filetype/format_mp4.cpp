// MPEG-4 files of the ISO base media family: an "ftyp" box whose major brand is one of the
// ISO brands (iso*), an MP4 brand (mp41, mp42), or a brand that video writers use for plain MP4
// files (avc1, M4V, dash, f4v, XAVC...). The boxes give the length; where they cannot be
// followed, a "free" box with the writer's name near the end does, or the next header.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMp4(CarvingContext&, const uint8_t* p, size_t count) {
  if (!At(p, count, 4, "ftyp")) return TypeCode::kNoMatch;
  if (At(p, count, 8, "iso") || At(p, count, 8, "mp42")) return TypeCode::kMp4;
  // Other brands of plain MP4 video; a box this small and aligned keeps noise out.
  constexpr const char* kVideoBrands[] = {"mp41", "avc1", "M4V ", "M4VP", "dash", "f4v ",
                                          "f4p ", "mmp4", "MSNV", "NDAS", "XAVC", "mp71"};
  if (count < 16 || be32(p, 0) < 16 || be32(p, 0) > 1024 || be32(p, 0) % 4 != 0) {
    return TypeCode::kNoMatch;
  }
  for (const char* brand : kVideoBrands) {
    if (std::memcmp(p + 8, brand, 4) == 0) return TypeCode::kMp4;
  }
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMp4Header{TestMp4, {0, {}}};

uint64_t MeasureMp4(CarvingContext& ctx, const uint8_t*, size_t) {
  if (std::optional<uint64_t> end = WalkIsoBoxes(ctx, 6 * kGiB)) return *end;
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

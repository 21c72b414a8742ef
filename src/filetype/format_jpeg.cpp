// JPEG pictures with a JFIF or Exif header. A picture ends at an end-of-image marker that is
// followed by zeros up to the sector's end (or ends on a sector boundary). An Exif header may
// hold a whole thumbnail picture with its own end marker, so the picture's end is the last
// such marker before the next header, not the first.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr std::string_view kEndOfImage = Marker("\xFF\xD9");

TypeCode TestJpeg(CarvingContext&, const uint8_t* p, size_t count) {
  if (At(p, count, 0, "\xFF\xD8\xFF\xE0") && At(p, count, 6, "JFIF")) return TypeCode::kJpg;
  if (At(p, count, 0, "\xFF\xD8\xFF\xE1") && At(p, count, 6, "Exif")) return TypeCode::kJpg;
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kJpegHeader{TestJpeg, {1, {0xFF}}};

uint64_t MeasureJpeg(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  const uint32_t ss = ctx.sector_size;
  // A picture inside its header sector: only the first marker there is considered.
  size_t head = std::min<size_t>(count, ss);
  size_t at = FindForward(bytes, head, kEndOfImage);
  if (at != kNotFound && EndsPadded(bytes, head, at + kEndOfImage.size(), ss)) {
    return at + kEndOfImage.size();
  }
  BatchWalker walker(ctx, 128 * kMiB, StopVariant::kAnyHeader);
  std::optional<uint64_t> candidate;
  while (walker.Next()) {
    const Batch& b = walker.batch();
    size_t end = FindLastPaddedEnd(b.data, b.size, kEndOfImage, ss);
    if (end != kNotFound) candidate = b.offset + end;
  }
  uint64_t length = walker.length();
  return candidate && *candidate < length ? *candidate : length;
}

}  // namespace korvalin::filetype

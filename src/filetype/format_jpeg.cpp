// JPEG pictures. After the start-of-image marker comes any of the segments a writer may put
// first: an application segment (JFIF, Exif, Adobe, ICC...), a comment (ffmpeg), a
// quantisation or Huffman table (baseline files without JFIF or Exif), a restart interval or a
// frame header. The test follows the first segments' lengths inside the sector, each of which
// must lead to another marker, so that noise starting with FF D8 FF is not taken.
//
// A picture ends at an end-of-image marker that is followed by zeros up to the sector's end
// (or ends on a sector boundary). An Exif header may hold a whole thumbnail picture with its
// own end marker, so the picture's end is the last such marker before the next header, not
// the first.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr std::string_view kEndOfImage = Marker("\xFF\xD9");

bool CanComeFirst(uint8_t marker) {
  return (marker >= 0xE0 && marker <= 0xEF) ||  // application segments
         marker == 0xFE ||                      // comment
         marker == 0xDB || marker == 0xC4 ||    // quantisation and Huffman tables
         marker == 0xDD ||                      // restart interval
         (marker >= 0xC0 && marker <= 0xC3);    // frame headers
}

bool IsSegmentMarker(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xFE && marker != 0xD8 && marker != 0xD9 &&
          !(marker >= 0xD0 && marker <= 0xD7));
}

TypeCode TestJpeg(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 8 || !At(p, count, 0, "\xFF\xD8\xFF") || !CanComeFirst(p[3])) {
    return TypeCode::kNoMatch;
  }
  // Follow up to four segments while they lie inside the sector.
  size_t at = 2;
  for (int i = 0; i < 4; ++i) {
    if (at + 4 > count) break;
    if (p[at] != 0xFF || !IsSegmentMarker(p[at + 1])) return TypeCode::kNoMatch;
    if (p[at + 1] == 0xDA) break;  // start of scan: entropy-coded data follows
    const uint16_t length = be16(p, at + 2);
    if (length < 2) return TypeCode::kNoMatch;
    at += 2 + length;
    // Fill bytes may stand before a marker.
    while (at + 1 < count && p[at] == 0xFF && p[at + 1] == 0xFF) ++at;
  }
  return TypeCode::kJpg;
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

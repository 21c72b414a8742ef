// MPEG program streams (a pack header followed by a system header) and MPEG video elementary
// streams (a sequence header followed by a group of pictures). They end at their end code; a
// further pack header inside the stream does not end it.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kHeadWindow = 32;

TypeCode TestMpeg(CarvingContext&, const uint8_t* p, size_t count) {
  size_t window = std::min(count, kHeadWindow);
  if (At(p, count, 0, "\x00\x00\x01\xBA") &&
      FindForward(p, window, Marker("\x00\x00\x01\xBB")) != kNotFound) {
    return TypeCode::kMpeg;
  }
  if (At(p, count, 0, "\x00\x00\x01\xB3") &&
      FindForward(p, window, Marker("\x00\x00\x01\xB8")) != kNotFound) {
    return TypeCode::kMpeg;
  }
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kMpegHeader{TestMpeg, {1, {0x00}}};

uint64_t MeasureMpeg(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  // A video elementary stream ends with a sequence end code, a program stream with a program
  // end code.
  std::string_view end_code = At(bytes, count, 0, "\x00\x00\x01\xB3") ? Marker("\x00\x00\x01\xB7")
                                                                      : Marker("\x00\x00\x01\xB9");
  const uint32_t ss = ctx.sector_size;
  return BatchWalk(ctx, 6 * kGiB, StopVariant::kIgnoreMpeg,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t end = FindPaddedEnd(b.data, b.size, end_code, ss);
                     if (end == kNotFound) return std::nullopt;
                     return b.offset + end;
                   });
}

}  // namespace korvalin::filetype

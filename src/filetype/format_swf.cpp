// Flash movies: "FWS" (uncompressed) carries its length at offset 4; "CWS" (zlib-compressed,
// from version 6 on) carries the uncompressed length there, so the rule inflates the stream
// after the 8-byte header to find where it ends. Writers use any version from 1 on (ffmpeg
// writes 6 and up uncompressed too); versions past 50 do not exist and are not taken.
#include <algorithm>
#include <memory>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/inflate_end.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 256 * kMiB;
constexpr uint8_t kLastVersion = 50;

TypeCode TestSwf(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 9 || p[3] == 0 || p[3] > kLastVersion) return TypeCode::kNoMatch;
  // The declared length covers at least the header and a frame rectangle.
  if (le32(p, 4) < 21) return TypeCode::kNoMatch;
  if (At(p, count, 0, "CWS") && p[3] >= 6) return TypeCode::kSwf;
  if (At(p, count, 0, "FWS")) return TypeCode::kSwf;
  return TypeCode::kNoMatch;
}

// The end of the zlib stream that starts at file offset 8, or 0.
uint64_t CompressedEnd(CarvingContext& ctx) {
  constexpr size_t kScratch = 64 * kKiB;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratch]);
  if (!scratch) return 0;
  FileBytes file(ctx, kCap);
  uint64_t produced = 0;
  return InflateEnd(file, 8, /*zlib=*/true, scratch.get(), kScratch, &produced);
}

}  // namespace

const HeaderTest kSwfHeader{TestSwf, {2, {'C', 'F'}}};

uint64_t MeasureSwf(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count < 8) return ctx.sector_size;
  if (At(bytes, count, 0, "FWS")) return std::min<uint64_t>(le32(bytes, 4), kCap);
  uint64_t end = CompressedEnd(ctx);
  return end != 0 ? end : ctx.sector_size;
}

}  // namespace korvalin::filetype

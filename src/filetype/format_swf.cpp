// Flash movies: "FWS" (uncompressed) carries its length at offset 4; "CWS" (zlib-compressed,
// from version 6 on) carries the uncompressed length there, so the rule inflates the stream
// after the 8-byte header to find where it ends. Writers use any version from 1 on (ffmpeg
// writes 6 and up uncompressed too); versions past 50 do not exist and are not taken.
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"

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
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  uint64_t pos = 8;
  uint64_t result = 0;
  for (;;) {
    const size_t n = static_cast<size_t>(
        std::min<uint64_t>(16 * kKiB, file.available() - std::min(pos, file.available())));
    const uint8_t* in = n > 0 ? file.Peek(pos, n) : nullptr;
    if (in == nullptr) break;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    // Until the input is used up and the last call had room to spare for its output.
    z.avail_out = 0;
    while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
      z.next_out = scratch.get();
      z.avail_out = kScratch;
      rc = inflate(&z, Z_NO_FLUSH);
    }
    if (rc == Z_STREAM_END) {
      result = pos + (n - z.avail_in);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    pos += n;
    if (ExpandsImplausibly(z.total_out, pos)) break;
  }
  inflateEnd(&z);
  return result;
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

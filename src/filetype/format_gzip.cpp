// gzip members (RFC 1952): deflate data behind a 10-byte header and its optional fields, then
// the CRC-32 and length of the original. The end of a deflate stream is known only by decoding
// it, so the rule inflates the member (into a scratch buffer, discarding the output) and ends
// the file after its trailer, or after the last of several members written back to back.
// Data that stops decoding before the stream's end falls back to the next-header rule.
#include <algorithm>
#include <memory>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/inflate_end.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 6 * kGiB;

enum Flag : uint8_t { kText = 1, kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16 };

TypeCode TestGzip(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 10 || !At(p, count, 0, "\x1F\x8B\x08")) return TypeCode::kNoMatch;
  if ((p[3] & 0xE0) != 0) return TypeCode::kNoMatch;                // reserved flag bits
  if (p[8] != 0 && p[8] != 2 && p[8] != 4) return TypeCode::kNoMatch;  // extra flags
  return p[9] < 14 || p[9] == 0xFF ? TypeCode::kGz : TypeCode::kNoMatch;
}

// Offset of the byte after a zero-terminated field that starts at `at`, or 0.
uint64_t SkipString(FileBytes& file, uint64_t at) {
  for (uint64_t end = at + 64 * kKiB; at < end; ++at) {
    const uint8_t* b = file.Peek(at, 1);
    if (b == nullptr) return 0;
    if (*b == 0) return at + 1;
  }
  return 0;
}

// Offset of the deflate data of the member at `at`, or 0.
uint64_t MemberDataStart(FileBytes& file, uint64_t at) {
  const uint8_t* h = file.Peek(at, 10);
  if (h == nullptr || h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0) != 0) return 0;
  const uint8_t flags = h[3];
  uint64_t pos = at + 10;
  if (flags & kExtra) {
    const uint8_t* x = file.Peek(pos, 2);
    if (x == nullptr) return 0;
    pos += 2 + le16(x, 0);
  }
  if ((flags & kName) && (pos = SkipString(file, pos)) == 0) return 0;
  if ((flags & kComment) && (pos = SkipString(file, pos)) == 0) return 0;
  if (flags & kHeaderCrc) pos += 2;
  return pos;
}

}  // namespace

const HeaderTest kGzipHeader{TestGzip, {1, {0x1F}}};

uint64_t MeasureGzip(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr size_t kScratch = 64 * kKiB;
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kScratch]);
  uint64_t end = 0;
  if (scratch) {
    FileBytes file(ctx, kCap);
    uint64_t at = 0;
    uint64_t produced = 0;
    for (;;) {
      uint64_t data = MemberDataStart(file, at);
      if (data == 0) break;
      uint64_t stream_end =
          InflateEnd(file, data, /*zlib=*/false, scratch.get(), kScratch, &produced);
      if (stream_end == 0 || stream_end + 8 > file.available()) break;
      end = at = stream_end + 8;  // CRC-32 and original length
    }
    if (file.stopped()) return std::max<uint64_t>(end, ctx.sector_size);
  }
  return end != 0 ? end : MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

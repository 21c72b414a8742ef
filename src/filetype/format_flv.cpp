// Flash video: "FLV", version 1, a header whose length (9) is at 5, then tags (audio 8, video
// 9, script data 18), each followed by the size of the tag just ended. The file ends after the
// last tag whose trailing size agrees with its header; a file whose tags cannot be followed at
// all runs to the next header.
#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 6 * kGiB;
constexpr size_t kTagHeader = 11;

TypeCode TestFlv(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 9 || !At(p, count, 0, "FLV") || p[3] != 1) return TypeCode::kNoMatch;
  return At(p, count, 5, "\x00\x00\x00\x09") ? TypeCode::kFlv : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kFlvHeader{TestFlv, {1, {'F'}}};

uint64_t MeasureFlv(CarvingContext& ctx, const uint8_t*, size_t) {
  FileBytes file(ctx, kCap);
  uint64_t at = 9 + 4;  // the header and the zero size of the tag before the first
  uint64_t end = 0;
  for (;;) {
    const uint8_t* h = file.Peek(at, kTagHeader);
    if (h == nullptr) break;
    const uint8_t type = h[0] & 0x1F;
    if ((h[0] & 0xC0) != 0 || (type != 8 && type != 9 && type != 18)) break;
    if (h[8] != 0 || h[9] != 0 || h[10] != 0) break;  // stream id, always zero
    const uint32_t data = uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
    const uint64_t trailer = at + kTagHeader + data;
    const uint8_t* t = file.Peek(trailer, 4);
    if (t == nullptr || be32(t, 0) != kTagHeader + data) break;
    at = end = trailer + 4;
  }
  if (end != 0 && !file.stopped()) return end;
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

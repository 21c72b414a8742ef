// Zstandard frames: the magic 28 B5 2F FD, a frame header whose descriptor byte says which
// optional fields follow, then blocks that each carry their size in a 3-byte header (the last
// one marked), then an optional 4-byte checksum. Skippable frames carry their size too. The
// rule follows the frames written back to back; data that is no frame ends the file.
#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 4 * kGiB;
constexpr uint32_t kFrameMagic = 0xFD2FB528;
constexpr size_t kMaxBlock = 128 * 1024;

TypeCode TestZstd(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 6 || le32(p, 0) != kFrameMagic || (p[4] & 0x08) != 0) return TypeCode::kNoMatch;
  return TypeCode::kZst;
}

// The offset after the frame at `at`, or 0 when it is no frame.
uint64_t FrameEnd(FileBytes& file, uint64_t at) {
  const uint8_t* h = file.Peek(at, 5);
  if (h == nullptr) return 0;
  const uint32_t magic = le32(h, 0);
  if ((magic & 0xFFFFFFF0) == 0x184D2A50) {  // skippable frame
    const uint8_t* s = file.Peek(at + 4, 4);
    return s == nullptr ? 0 : at + 8 + le32(s, 0);
  }
  if (magic != kFrameMagic) return 0;
  const uint8_t descriptor = h[4];
  if (descriptor & 0x08) return 0;  // reserved bit
  const bool single_segment = descriptor & 0x20;
  static constexpr uint8_t kDictionaryBytes[4] = {0, 1, 2, 4};
  static constexpr uint8_t kContentSizeBytes[4] = {0, 2, 4, 8};
  uint64_t pos = at + 5 + (single_segment ? 0 : 1) + kDictionaryBytes[descriptor & 3] +
                 ((descriptor >> 6) == 0 && single_segment ? 1 : kContentSizeBytes[descriptor >> 6]);
  for (;;) {
    const uint8_t* b = file.Peek(pos, 3);
    if (b == nullptr) return 0;
    const uint32_t header = b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
    const bool last = header & 1;
    const uint32_t type = (header >> 1) & 3;
    const uint32_t size = header >> 3;
    if (type == 3 || (type != 1 && size > kMaxBlock)) return 0;
    pos += 3 + (type == 1 ? 1 : size);
    if (last) break;
  }
  if (descriptor & 0x04) pos += 4;  // content checksum
  return pos <= file.available() ? pos : 0;
}

}  // namespace

const HeaderTest kZstdHeader{TestZstd, {1, {0x28}}};

uint64_t MeasureZstd(CarvingContext& ctx, const uint8_t*, size_t) {
  FileBytes file(ctx, kCap);
  uint64_t end = 0;
  for (;;) {
    uint64_t next = FrameEnd(file, end);
    if (next == 0) break;
    end = next;
  }
  if (end != 0 && !file.stopped()) return end;
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

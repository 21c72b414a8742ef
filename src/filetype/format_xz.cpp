// xz streams: a 12-byte header (magic, stream flags, CRC-32 of the flags) and, at the end, a
// 12-byte footer (CRC-32, the size of the index before it, the same stream flags, "YZ"). The
// footer ends on a multiple of four bytes from the stream's start. The rule looks for the
// first "YZ" so placed whose footer's CRC and flags check out and whose index indicator stands
// where the footer says; a stream without one runs to the next header.
#include <zlib.h>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 4 * kGiB;
constexpr size_t kHeaderSize = 12;

bool ValidFlags(const uint8_t* flags) { return flags[0] == 0 && (flags[1] & 0xF0) == 0; }

TypeCode TestXz(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < kHeaderSize || !At(p, count, 0, "\xFD" "7zXZ\x00") || !ValidFlags(p + 6)) {
    return TypeCode::kNoMatch;
  }
  return crc32(0, p + 6, 2) == le32(p, 8) ? TypeCode::kXz : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kXzHeader{TestXz, {1, {0xFD}}};

uint64_t MeasureXz(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count >= kHeaderSize) {
    FileBytes file(ctx, kCap);
    constexpr size_t kChunk = 16 * kKiB;
    // Footers end at multiples of four: "YZ" sits at 4k + 2.
    for (uint64_t at = kHeaderSize; at < file.available();) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, file.available() - at));
      const uint8_t* p = file.Peek(at, n);
      if (p == nullptr) break;
      for (size_t i = 2; i + 2 <= n; i += 4) {
        if (p[i] != 'Y' || p[i + 1] != 'Z') continue;
        const uint64_t footer = at + i - 10;
        uint8_t f[12];
        const uint8_t* fp = file.Peek(footer, 12);
        if (fp == nullptr) break;
        std::memcpy(f, fp, 12);
        if (std::memcmp(f + 8, bytes + 6, 2) != 0 || crc32(0, f + 4, 6) != le32(f, 0)) {
          p = file.Peek(at, n);
          if (p == nullptr) break;
          continue;
        }
        const uint64_t index_size = (uint64_t{le32(f, 4)} + 1) * 4;
        const uint8_t* index = index_size <= footer ? file.Peek(footer - index_size, 1) : nullptr;
        if (index != nullptr && index[0] == 0) return footer + 12;
        p = file.Peek(at, n);
        if (p == nullptr) break;
      }
      at += n;
    }
    if (file.stopped()) return ctx.sector_size;
  }
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

// PNG pictures: the signature, then chunks (a 32-bit length, a four-letter type, the data and
// a CRC of type and data) up to IEND. The length is found by walking the chunks, so whatever
// follows IEND (zeros, noise, the tail of an older picture) is not the file's; every chunk's
// CRC is checked on the way, and a picture whose CRCs fail or whose chunks break off before
// IEND is damaged. A broken walk ends where the chunks did, or before the next header.
#include <zlib.h>

#include <algorithm>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 128 * kMiB;
constexpr uint64_t kSignature = 8;

TypeCode TestPng(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\x89PNG\x0D\x0A\x1A\x0A") ? TypeCode::kPng : TypeCode::kNoMatch;
}

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const HeaderTest kPngHeader{TestPng, {1, {0x89}}};

uint64_t MeasurePng(CarvingContext& ctx, const uint8_t*, size_t) {
  uint64_t at = kSignature;
  bool whole = false;
  bool crc_ok = true;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    for (bool first = true;; first = false) {
      const uint8_t* h = file.Peek(at, 8);
      if (h == nullptr) break;
      const uint32_t length = be32(h, 0);
      if (length > 0x7FFFFFFF || !IsLetter(h[4]) || !IsLetter(h[5]) || !IsLetter(h[6]) ||
          !IsLetter(h[7])) {
        break;
      }
      if (first && !At(h, 8, 4, "IHDR")) break;
      const bool last = At(h, 8, 4, "IEND");
      // The CRC covers the type and the data.
      uLong crc = crc32(0L, h + 4, 4);
      uint64_t data = at + 8;
      uint64_t left = length;
      bool cut = false;
      while (left > 0) {
        size_t got = 0;
        const uint8_t* p = file.PeekUpTo(data, std::min<uint64_t>(left, FileBytes::kMaxSpan), &got);
        if (p == nullptr) {
          cut = true;
          break;
        }
        crc = crc32(crc, p, static_cast<uInt>(got));
        data += got;
        left -= got;
      }
      const uint8_t* c = cut ? nullptr : file.Peek(data, 4);
      if (c == nullptr) {
        at = std::min(data, file.available());
        break;
      }
      if (be32(c, 0) != static_cast<uint32_t>(crc)) crc_ok = false;
      at = data + 4;
      if (last) {
        whole = true;
        break;
      }
    }
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(at, ctx.sector_size);
  if (!whole) {
    ctx.damaged = true;
    return CutAtNextHeader(ctx, at);
  }
  if (!crc_ok) ctx.damaged = true;
  return at;
}

}  // namespace korvalin::filetype

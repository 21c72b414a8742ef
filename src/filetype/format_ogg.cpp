// Ogg streams: a chain of pages, each "OggS", version 0, a header type, granule position,
// serial number, page number, CRC-32 and a segment table whose lacing values add up to the
// page's body length. The first page's packet names the codec: Vorbis audio (".ogg"), Opus
// (".opus"); other codecs are kept as ".ogg". The file ends after the last page of the chain;
// each page's CRC is checked so that a page of another stream that happens to follow is not
// taken along.
#include <algorithm>
#include <array>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 2 * kGiB;
constexpr size_t kPageHeader = 27;

constexpr std::array<uint32_t, 256> MakeCrc() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrc = MakeCrc();

TypeCode TestOgg(CarvingContext&, const uint8_t* p, size_t count) {
  // The first page of a stream: version 0, "beginning of stream" set, page number 0.
  if (count < kPageHeader + 1 || !At(p, count, 0, "OggS") || p[4] != 0) return TypeCode::kNoMatch;
  if ((p[5] & 0x02) == 0 || (p[5] & 0xF8) != 0 || le32(p, 18) != 0) return TypeCode::kNoMatch;
  const size_t segments = p[26];
  const size_t body = kPageHeader + segments;
  if (segments == 0 || body > count) return TypeCode::kOgg;
  if (At(p, count, body, "OpusHead")) return TypeCode::kOpus;
  return TypeCode::kOgg;
}

}  // namespace

const HeaderTest kOggHeader{TestOgg, {1, {'O'}}};

uint64_t MeasureOgg(CarvingContext& ctx, const uint8_t*, size_t) {
  FileBytes file(ctx, kCap);
  uint64_t at = 0;
  for (;;) {
    const uint8_t* h = file.Peek(at, kPageHeader);
    if (h == nullptr || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
    const size_t segments = h[26];
    const uint8_t* table = file.Peek(at, kPageHeader + segments);
    if (table == nullptr) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += table[kPageHeader + i];
    const size_t page = kPageHeader + segments + body;
    const uint32_t stored = le32(table, 22);  // `h` may be stale after the last look
    // A page reaches 65,307 bytes (255 segments of 255), more than one look at the file
    // spans: the CRC is taken piece by piece.
    uint32_t crc = 0;
    size_t done = 0;
    while (done < page) {
      const size_t n = std::min(page - done, FileBytes::kMaxSpan);
      const uint8_t* piece = file.Peek(at + done, n);
      if (piece == nullptr) break;
      for (size_t i = 0; i < n; ++i) {
        const size_t k = done + i;
        const uint8_t b = (k >= 22 && k < 26) ? 0 : piece[i];  // the CRC field counts as zeros
        crc = (crc << 8) ^ kCrc[(crc >> 24) ^ b];
      }
      done += n;
    }
    if (done < page || crc != stored) break;
    at += page;
  }
  if (at != 0 && !file.stopped()) return at;
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

// bzip2 streams: "BZh", the block size digit, and the bit pattern that starts a compressed
// block (31 41 59 26 53 59). The stream's end pattern is not aligned to a byte; the rule finds
// it by a search at every bit position, which is many times faster than decoding the stream;
// streams written back to back (as parallel compressors do) are followed. A stream that breaks
// off runs to the next header.
#include <algorithm>
#include <cstring>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 4 * kGiB;

bool StreamStart(const uint8_t* p, size_t count, size_t at) {
  return At(p, count, at, "BZh") && count >= at + 10 && p[at + 3] >= '1' && p[at + 3] <= '9' &&
         (std::memcmp(p + at + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
          std::memcmp(p + at + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}

TypeCode TestBzip2(CarvingContext&, const uint8_t* p, size_t count) {
  return StreamStart(p, count, 0) ? TypeCode::kBz2 : TypeCode::kNoMatch;
}

// The 48-bit patterns that start a compressed block (the digits of pi) and that end a stream
// (of the square root of pi). Neither is aligned to a byte.
constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr uint64_t kMagicMask = (uint64_t{1} << 48) - 1;
// No compressed block is longer than this (900 kB of input, a little more for data that does
// not compress): a stream without a block or end pattern for so long is broken.
constexpr uint64_t kLongestBlock = 2 * kMiB;

// The offset after the stream whose header starts at `at`: its end pattern, the 32-bit CRC
// after it and the bits that fill its last byte. 0 when the stream breaks off. The patterns
// are searched bit by bit rather than the stream decoded: a false match is a one in 2^48
// chance at each bit.
uint64_t StreamEnd(FileBytes& file, uint64_t at) {
  uint64_t pos = at + 4;  // "BZh" and the block size digit
  uint64_t last_magic = pos;
  uint64_t bits = 0;  // the last 64 bits read, the newest in the low bits
  for (;;) {
    size_t n = 0;
    const uint8_t* in = file.PeekUpTo(pos, FileBytes::kMaxSpan, &n);
    if (in == nullptr) return 0;
    for (size_t i = 0; i < n; ++i) {
      bits = (bits << 8) | in[i];
      // Patterns that end in this byte, at each of its eight bit positions.
      for (unsigned k = 0; k < 8; ++k) {
        const uint64_t window = (bits >> k) & kMagicMask;
        if (window == kEndMagic) {
          // The pattern's last bit is bit k of this byte (from the low end); 32 CRC bits follow.
          const uint64_t end_bit = (pos + i + 1) * 8 - k + 32;
          return (end_bit + 7) / 8;
        }
        if (window == kBlockMagic) last_magic = pos + i;
      }
      if (pos + i - last_magic > kLongestBlock) return 0;
    }
    pos += n;
  }
}

}  // namespace

const HeaderTest kBzip2Header{TestBzip2, {1, {'B'}}};

uint64_t MeasureBzip2(CarvingContext& ctx, const uint8_t*, size_t) {
  uint64_t end = 0;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    for (;;) {
      const uint8_t* h = file.Peek(end, 10);
      if (h == nullptr || !StreamStart(h, 10, 0)) break;
      const uint64_t stream_end = StreamEnd(file, end);
      if (stream_end == 0) break;
      end = std::min(stream_end, file.available());
    }
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(end, ctx.sector_size);
  return end != 0 ? end : MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

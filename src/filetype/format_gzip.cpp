// gzip members (RFC 1952): deflate data behind a 10-byte header and its optional fields, then
// the CRC-32 and length of the original. The end of a deflate stream is known only by decoding
// it, so the rule inflates the member (into a scratch buffer, discarding the output) and ends
// the file after its trailer, or after the last of several members written back to back.
// Data that stops decoding before the stream's end falls back to the next-header rule.
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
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

// Offset just after the deflate stream that starts at `at`, or 0 when it does not decode to its
// end within what can be read. `produced` holds the bytes the members before it decoded to, and
// gains this one's: the expansion test weighs everything decoded from the file's start against
// everything read, so that a run of small members that each unpack to a megabyte of zeros is
// given up as early as one big member.
uint64_t DeflateEnd(FileBytes& file, uint64_t at, uint8_t* scratch, size_t scratch_size,
                    uint64_t* produced) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return 0;
  constexpr size_t kChunk = 16 * kKiB;
  uint64_t pos = at;
  uint64_t result = 0;
  for (;;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, file.available() - std::min(pos, file.available())));
    const uint8_t* in = n > 0 ? file.Peek(pos, n) : nullptr;
    if (in == nullptr) break;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    // Until the input is used up and the last call had room to spare for its output.
    z.avail_out = 0;
    while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
      z.next_out = scratch;
      z.avail_out = static_cast<uInt>(scratch_size);
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z.avail_out > 0) break;  // needs more input
    }
    // Weighed before a member's end too: a member of a few hundred bytes ends within one
    // chunk, and a file can hold thousands of them.
    if (ExpandsImplausibly(*produced + z.total_out, pos + (n - z.avail_in))) break;
    if (rc == Z_STREAM_END) {
      result = pos + (n - z.avail_in);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    pos += n;
  }
  *produced += z.total_out;
  inflateEnd(&z);
  return result;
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
      uint64_t stream_end = DeflateEnd(file, data, scratch.get(), kScratch, &produced);
      if (stream_end == 0 || stream_end + 8 > file.available()) break;
      end = at = stream_end + 8;  // CRC-32 and original length
    }
    if (file.stopped()) return std::max<uint64_t>(end, ctx.sector_size);
  }
  return end != 0 ? end : MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

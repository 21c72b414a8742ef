// bzip2 streams: "BZh", the block size digit, and the bit pattern that starts a compressed
// block (31 41 59 26 53 59). The stream's end marker is not aligned to a byte, so the rule
// decodes the stream (discarding the output) to find where it ends; streams written back to
// back (as parallel compressors do) are followed. Data that stops decoding runs to the next
// header.
#include <bzlib.h>

#include <memory>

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

// The offset after the stream that starts at `at`, or 0. `produced` holds the bytes the
// streams before it decoded to, and gains this one's: the expansion test weighs everything
// decoded from the file's start against everything read, so that a file of many small streams
// that each unpack a block of zeros is given up as early as one big stream.
uint64_t StreamEnd(FileBytes& file, uint64_t at, char* scratch, unsigned scratch_size,
                   uint64_t* produced) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return 0;
  constexpr size_t kChunk = 16 * kKiB;
  uint64_t pos = at;
  uint64_t result = 0;
  for (bool done = false; !done;) {
    size_t n = 0;
    const uint8_t* in = file.PeekUpTo(pos, kChunk, &n);
    if (in == nullptr) break;
    z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    z.avail_in = static_cast<unsigned>(n);
    // Until the input is used up and the last call had room to spare for its output.
    z.avail_out = 0;
    bool implausible = false;
    while (z.avail_in > 0 || z.avail_out == 0) {
      z.next_out = scratch;
      z.avail_out = scratch_size;
      int rc = BZ2_bzDecompress(&z);
      if (rc == BZ_STREAM_END) {
        result = pos + (n - z.avail_in);
        done = true;
        break;
      }
      if (rc != BZ_OK) {
        done = true;
        break;
      }
      // Checked after every output buffer: 16 KiB of input can hold hundreds of blocks that
      // each unpack to 900 kB.
      const uint64_t out = (uint64_t{z.total_out_hi32} << 32) | z.total_out_lo32;
      if (ExpandsImplausibly(*produced + out, pos + (n - z.avail_in))) {
        implausible = true;
        break;
      }
    }
    if (implausible) break;
    pos += n;
  }
  *produced += (uint64_t{z.total_out_hi32} << 32) | z.total_out_lo32;
  BZ2_bzDecompressEnd(&z);
  return result;
}

}  // namespace

const HeaderTest kBzip2Header{TestBzip2, {1, {'B'}}};

uint64_t MeasureBzip2(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr unsigned kScratch = 256 * 1024;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kScratch]);
  uint64_t end = 0;
  if (scratch) {
    FileBytes file(ctx, kCap);
    uint64_t produced = 0;
    for (;;) {
      const uint8_t* h = file.Peek(end, 10);
      if (h == nullptr || !StreamStart(h, 10, 0)) break;
      uint64_t stream_end = StreamEnd(file, end, scratch.get(), kScratch, &produced);
      if (stream_end == 0) break;
      end = stream_end;
    }
    if (file.stopped()) return std::max<uint64_t>(end, ctx.sector_size);
  }
  return end != 0 ? end : MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

// gzip members written with deflate, no flags but a file name, the extra-flags byte of the
// best or the fastest level, and a known operating system. Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestGzip(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 10 || !At(p, count, 0, "\x1F\x8B\x08")) return TypeCode::kNoMatch;
  if (p[3] != 0x00 && p[3] != 0x08) return TypeCode::kNoMatch;
  if (p[8] != 2 && p[8] != 4) return TypeCode::kNoMatch;
  return p[9] < 14 || p[9] == 0xFF ? TypeCode::kGz : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kGzipHeader{TestGzip, {1, {0x1F}}};

uint64_t MeasureGzip(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

// MP3 files that begin with an ID3v2 tag. The file ends 128 bytes after an ID3v1 "TAG" when
// one is met before the next header.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMp3(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 10 || !At(p, count, 0, "ID3")) return TypeCode::kNoMatch;
  if (p[3] == 0xFF || p[4] == 0xFF || (p[5] & 0x1F) != 0) return TypeCode::kNoMatch;
  // The tag size is four 7-bit bytes.
  for (size_t i = 6; i < 10; ++i) {
    if (p[i] >= 0x80) return TypeCode::kNoMatch;
  }
  return TypeCode::kMp3;
}

}  // namespace

const HeaderTest kMp3Header{TestMp3, {1, {'I'}}};

uint64_t MeasureMp3(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr uint64_t kTrailingTagSize = 128;
  BatchWalker walker(ctx, 2 * kGiB, StopVariant::kAnyHeader);
  std::optional<uint64_t> candidate;
  while (walker.Next()) {
    const Batch& b = walker.batch();
    size_t at = FindForward(b.data, b.size, Marker("TAG"));
    if (at != kNotFound) candidate = b.offset + at + kTrailingTagSize;
  }
  uint64_t length = walker.length();
  return candidate && *candidate < length ? *candidate : length;
}

}  // namespace korvalin::filetype

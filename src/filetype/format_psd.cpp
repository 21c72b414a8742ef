// Photoshop documents ("8BPS"; version 2 is the large-document form, PSB). After the 26-byte
// header come three sections that carry their lengths (colour-mode data, image resources,
// layers and masks) and then the merged image: raw, whose size follows from the header's
// channels, height, width and depth, or run-length coded, whose row lengths stand in a table
// before the data. Those give the length; a merged image in another coding runs to the next
// header.
#include <algorithm>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 128 * kMiB;

TypeCode TestPsd(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 40 && At(p, count, 0, "8BPS") ? TypeCode::kPsd : TypeCode::kNoMatch;
}

uint64_t ByHeader(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (count < 26) return 0;
  const uint16_t version = be16(p, 4);
  if (version != 1 && version != 2) return 0;
  const bool large = version == 2;
  const uint64_t channels = be16(p, 12);
  const uint64_t height = be32(p, 14);
  const uint64_t width = be32(p, 18);
  const uint64_t depth = be16(p, 22);
  if (channels == 0 || channels > 56 || height == 0 || width == 0 || height > 300000 ||
      width > 300000 || (depth != 1 && depth != 8 && depth != 16 && depth != 32)) {
    return 0;
  }
  FileBytes file(ctx, kCap);
  uint64_t at = 26;
  for (int section = 0; section < 3; ++section) {
    const bool wide = large && section == 2;
    const uint8_t* h = file.Peek(at, wide ? 8 : 4);
    if (h == nullptr) return 0;
    at += (wide ? 8 : 4) + (wide ? be64(h, 0) : be32(h, 0));
    if (at >= kCap) return 0;
  }
  const uint8_t* h = file.Peek(at, 2);
  if (h == nullptr) return 0;
  const uint16_t compression = be16(h, 0);
  at += 2;
  const uint64_t row_bytes = (width * depth + 7) / 8;
  const uint64_t rows = channels * height;
  if (compression == 0) return at + rows * row_bytes;
  if (compression != 1) return 0;
  // Run-length coded: a table of every row's coded length, then the rows.
  const size_t entry = large ? 4 : 2;
  uint64_t data = 0;
  for (uint64_t row = 0; row < rows; ++row) {
    const uint8_t* e = file.Peek(at + row * entry, entry);
    if (e == nullptr) return 0;
    data += large ? be32(e, 0) : be16(e, 0);
  }
  return at + rows * entry + data;
}

}  // namespace

const HeaderTest kPsdHeader{TestPsd, {1, {'8'}}};

uint64_t MeasurePsd(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  uint64_t end = ByHeader(ctx, bytes, count);
  if (end != 0) return std::min(end, kCap);
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

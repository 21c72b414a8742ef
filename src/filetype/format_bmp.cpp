// Windows bitmaps with a BITMAPINFOHEADER; the file header gives the size.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestBmp(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 18 || !(At(p, count, 0, "BM") || At(p, count, 0, "BA"))) return TypeCode::kNoMatch;
  if (le16(p, 6) != 0 || le16(p, 8) != 0) return TypeCode::kNoMatch;  // reserved words
  return le32(p, 14) == 40 ? TypeCode::kBmp : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kBmpHeader{TestBmp, {1, {'B'}}};

uint64_t MeasureBmp(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count < 6) return ctx.sector_size;
  return std::min<uint64_t>(le32(bytes, 2), 128 * kMiB);
}

}  // namespace korvalin::filetype

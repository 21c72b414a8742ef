// Windows and OS/2 bitmaps. The file header gives the size. The info header that follows may
// be any of the versions writers use: the OS/2 core header (12 bytes), the Windows one (40) and
// its extensions (52, 56, 64 for OS/2 2.x, 108 for version 4, 124 for version 5, which
// ImageMagick and most editors write). The test also wants the fields that every bitmap has
// in a sane state, so that noise that happens to start with "BM" is not taken.
#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

bool KnownInfoHeaderSize(uint32_t size) {
  switch (size) {
    case 12: case 40: case 52: case 56: case 64: case 108: case 124:
      return true;
    default:
      return false;
  }
}

bool KnownBitDepth(uint16_t bits) {
  switch (bits) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 64:
      return true;
    default:
      return false;
  }
}

TypeCode TestBmp(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 30 || !(At(p, count, 0, "BM") || At(p, count, 0, "BA"))) return TypeCode::kNoMatch;
  if (le16(p, 6) != 0 || le16(p, 8) != 0) return TypeCode::kNoMatch;  // reserved words
  const uint32_t info = le32(p, 14);
  if (!KnownInfoHeaderSize(info)) return TypeCode::kNoMatch;
  // The pixels start after both headers (and any palette), and within the file.
  const uint32_t file_size = le32(p, 2);
  const uint32_t pixels = le32(p, 10);
  if (pixels < 14 + info || (file_size != 0 && pixels > file_size)) return TypeCode::kNoMatch;
  uint16_t planes;
  uint16_t bits;
  if (info == 12) {
    planes = le16(p, 22);
    bits = le16(p, 24);
  } else {
    planes = le16(p, 26);
    bits = le16(p, 28);
    if (le32(p, 18) == 0 || le32(p, 22) == 0) return TypeCode::kNoMatch;  // width, height
  }
  return planes == 1 && KnownBitDepth(bits) ? TypeCode::kBmp : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kBmpHeader{TestBmp, {1, {'B'}}};

uint64_t MeasureBmp(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count < 6) return ctx.sector_size;
  // Some writers leave the file size 0: such a bitmap runs to the next header.
  if (le32(bytes, 2) == 0) return MeasureToNextHeader(ctx, 128 * kMiB);
  return std::min<uint64_t>(le32(bytes, 2), 128 * kMiB);
}

}  // namespace korvalin::filetype

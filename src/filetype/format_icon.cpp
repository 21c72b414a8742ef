// Windows icons. The directory lists the images; the test requires them to lie back to back in
// directory order right after the directory, and the file ends with the last one.
#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kDirectoryStart = 6;
constexpr size_t kEntrySize = 16;

TypeCode TestIcon(CarvingContext&, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "\x00\x00\x01\x00")) return TypeCode::kNoMatch;
  size_t images = count >= 6 ? le16(p, 4) : 0;
  if (images == 0 || kDirectoryStart + kEntrySize * images > count) return TypeCode::kNoMatch;
  uint64_t expected = kDirectoryStart + kEntrySize * images;
  for (size_t i = 0; i < images; ++i) {
    size_t entry = kDirectoryStart + kEntrySize * i;
    if (p[entry + 3] != 0) return TypeCode::kNoMatch;  // reserved
    if (le32(p, entry + 12) != expected) return TypeCode::kNoMatch;
    expected += le32(p, entry + 8);
  }
  return TypeCode::kIco;
}

}  // namespace

const HeaderTest kIconHeader{TestIcon, {1, {0x00}}};

uint64_t MeasureIcon(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  size_t images = count >= 6 ? le16(bytes, 4) : 0;
  if (images == 0) return ctx.sector_size;
  size_t directory_end = kDirectoryStart + kEntrySize * images;
  const uint8_t* p = bytes;
  if (directory_end > count) {
    // A long directory: read it from the start of the file.
    uint8_t* buffer = ctx.batch_buffer();
    uint64_t available =
        ctx.source.sector_count > ctx.start_sector ? ctx.source.sector_count - ctx.start_sector : 0;
    uint32_t sectors =
        static_cast<uint32_t>(std::min<uint64_t>(kBatchBytes / ctx.sector_size, available));
    if (buffer == nullptr || directory_end > uint64_t{sectors} * ctx.sector_size ||
        !ctx.ReadSectors(ctx.start_sector, sectors, buffer)) {
      return ctx.sector_size;
    }
    p = buffer;
  }
  size_t last = kDirectoryStart + kEntrySize * (images - 1);
  return uint64_t{le32(p, last + 12)} + le32(p, last + 8);
}

}  // namespace korvalin::filetype

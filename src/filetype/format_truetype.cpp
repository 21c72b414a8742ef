// TrueType fonts. The test wants a sane table directory followed by table data that starts
// with a version 1.0 table (as when the "head" table comes first); the file ends with the table
// that ends last.
#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kRecordsStart = 12;
constexpr size_t kRecordSize = 16;

TypeCode TestTrueType(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < kRecordsStart || !At(p, count, 0, "\x00\x01\x00\x00")) return TypeCode::kNoMatch;
  size_t tables = be16(p, 4);
  if (tables == 0 || be16(p, 6) == 0 || be16(p, 8) == 0 || be16(p, 10) == 0) {
    return TypeCode::kNoMatch;
  }
  size_t data = kRecordsStart + kRecordSize * tables;
  if (data + 4 > count) return TypeCode::kNoMatch;
  return be32(p, data) == 0x00010000 ? TypeCode::kTtf : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kTrueTypeHeader{TestTrueType, {1, {0x00}}};

uint64_t MeasureTrueType(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  size_t tables = count >= 6 ? be16(bytes, 4) : 0;
  if (tables == 0) return 0;
  const uint8_t* p = bytes;
  size_t have = count;
  if (kRecordsStart + kRecordSize * tables > count) {
    // A long directory: read it from the start of the file, as far as 64 KiB reach.
    uint8_t* buffer = ctx.batch_buffer();
    uint64_t available =
        ctx.source.sector_count > ctx.start_sector ? ctx.source.sector_count - ctx.start_sector : 0;
    uint32_t sectors =
        static_cast<uint32_t>(std::min<uint64_t>(kBatchBytes / ctx.sector_size, available));
    if (buffer != nullptr && sectors > 0 && ctx.ReadSectors(ctx.start_sector, sectors, buffer)) {
      p = buffer;
      have = size_t{sectors} * ctx.sector_size;
    }
  }
  if (have < kRecordsStart) return 0;
  tables = std::min(tables, (have - kRecordsStart) / kRecordSize);
  uint64_t end = 0;
  for (size_t i = 0; i < tables; ++i) {
    size_t record = kRecordsStart + kRecordSize * i;
    end = std::max(end, uint64_t{be32(p, record + 8)} + be32(p, record + 12));
  }
  return end;
}

}  // namespace korvalin::filetype

// TrueType and OpenType fonts (sfnt version 1.0 or "true" for TrueType outlines, "OTTO" for
// CFF outlines). The test wants a table directory whose search fields agree with its table
// count, as the format defines them, and whose first table records are sane (printable tags
// in ascending order, offsets past the directory); the table order itself is free. The file
// ends with the table that ends last, padded to four bytes as every table is.
#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kRecordsStart = 12;
constexpr size_t kRecordSize = 16;
constexpr size_t kMaxTables = 256;

bool PrintableTag(const uint8_t* tag) {
  for (int i = 0; i < 4; ++i) {
    if (tag[i] < 0x20 || tag[i] > 0x7E) return false;
  }
  return true;
}

TypeCode TestTrueType(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < kRecordsStart) return TypeCode::kNoMatch;
  TypeCode code;
  if (At(p, count, 0, "\x00\x01\x00\x00") || At(p, count, 0, "true")) {
    code = TypeCode::kTtf;
  } else if (At(p, count, 0, "OTTO")) {
    code = TypeCode::kOtf;
  } else {
    return TypeCode::kNoMatch;
  }
  const size_t tables = be16(p, 4);
  if (tables == 0 || tables > kMaxTables) return TypeCode::kNoMatch;
  // searchRange = 16 × the largest power of two not above the count, entrySelector its log2,
  // rangeShift the rest.
  size_t power = 1;
  unsigned log2 = 0;
  while (power * 2 <= tables) {
    power *= 2;
    ++log2;
  }
  if (be16(p, 6) != power * 16 || be16(p, 8) != log2 || be16(p, 10) != tables * 16 - power * 16) {
    return TypeCode::kNoMatch;
  }
  const size_t directory_end = kRecordsStart + kRecordSize * tables;
  const size_t visible = std::min(tables, (count - kRecordsStart) / kRecordSize);
  for (size_t i = 0; i < visible; ++i) {
    const uint8_t* record = p + kRecordsStart + kRecordSize * i;
    if (!PrintableTag(record)) return TypeCode::kNoMatch;
    if (i > 0 && std::memcmp(record - kRecordSize, record, 4) >= 0) return TypeCode::kNoMatch;
    if (be32(record, 8) < directory_end) return TypeCode::kNoMatch;
  }
  return code;
}

}  // namespace

const HeaderTest kTrueTypeHeader{TestTrueType, {3, {0x00, 't', 'O'}}};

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
  return (end + 3) / 4 * 4;
}

}  // namespace korvalin::filetype

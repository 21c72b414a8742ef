// SQLite 3 databases. The header holds the page size and, when the count is known to be
// current (its "version valid for" number equals the change counter), the number of pages: the
// database is exactly that long. Otherwise it runs to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 4 * kGiB;

TypeCode TestSqlite(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "SQLite format 3\x00") ? TypeCode::kDb : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kSqliteHeader{TestSqlite, {1, {'S'}}};

uint64_t MeasureSqlite(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count >= 100) {
    uint32_t page_size = be16(bytes, 16);
    if (page_size == 1) page_size = 65536;
    const bool power_of_two = page_size >= 512 && (page_size & (page_size - 1)) == 0;
    const uint32_t pages = be32(bytes, 28);
    if (power_of_two && pages != 0 && be32(bytes, 92) == be32(bytes, 24)) {
      uint64_t length = uint64_t{page_size} * pages;
      return length < kCap ? length : kCap;
    }
  }
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

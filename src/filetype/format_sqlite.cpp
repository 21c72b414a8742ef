// SQLite 3 databases. Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestSqlite(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "SQLite format 3\x00") ? TypeCode::kDb : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kSqliteHeader{TestSqlite, {1, {'S'}}};

uint64_t MeasureSqlite(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 4 * kGiB);
}

}  // namespace korvalin::filetype

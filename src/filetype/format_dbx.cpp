// Outlook Express mail stores (dbx). Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestDbx(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\xCF\xAD\x12\xFE") ? TypeCode::kDbx : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kDbxHeader{TestDbx, {1, {0xCF}}};

uint64_t MeasureDbx(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 2 * kGiB);
}

}  // namespace korvalin::filetype

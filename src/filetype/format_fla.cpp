// Flash authoring files: compound files claimed by the first four bytes of the compound-file
// signature. Their row stands after the office rows, so it only gets what those refuse. Run to
// the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestFla(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 16 && At(p, count, 0, "\xD0\xCF\x11\xE0") ? TypeCode::kFla : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kFlaHeader{TestFla, {1, {0xD0}}};

uint64_t MeasureFla(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 256 * kMiB);
}

}  // namespace korvalin::filetype

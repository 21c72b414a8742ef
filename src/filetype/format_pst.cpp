// Outlook personal folders (pst): "!BDN" and the "SM" client magic. Run to the next header.
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestPst(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "!BDN") && At(p, count, 8, "SM") ? TypeCode::kPst : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kPstHeader{TestPst, {1, {'!'}}};

uint64_t MeasurePst(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToNextHeader(ctx, 2 * kGiB);
}

}  // namespace korvalin::filetype

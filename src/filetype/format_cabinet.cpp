// Microsoft cabinets; the header gives the cabinet's size.
#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

TypeCode TestCabinet(CarvingContext&, const uint8_t* p, size_t count) {
  // Requires at least 36 bytes, the same minimum MeasureCabinet checks, as well as the "MSCF"
  // signature.
  return count >= 36 && At(p, count, 0, "MSCF") ? TypeCode::kCab : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kCabinetHeader{TestCabinet, {1, {'M'}}};

uint64_t MeasureCabinet(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  // With too few bytes to read the header, the length is one device sector.
  if (count < 36) return ctx.sector_size;
  // The little-endian 32-bit field at offset 8 gives the length, capped at 1 GiB.
  return std::min<uint64_t>(le32(bytes, 8), 1 * kGiB);
}

}  // namespace korvalin::filetype

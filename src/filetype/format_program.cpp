// Programs and disk images that are recognised, so that the search stops at them, but never
// carved: Windows executables, libraries and drivers, and Ghost images.
#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kHeaderBytes = 512;
constexpr uint32_t kLastPeOffset = 488;  // the PE header must lie in the first sector
constexpr uint16_t kExecutableImage = 0x0002;
constexpr uint16_t kSystemFile = 0x1000;
constexpr uint16_t kDll = 0x2000;

TypeCode TestPortableExecutable(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < kHeaderBytes || !At(p, count, 0, "MZ")) return TypeCode::kNoMatch;
  uint32_t pe = le32(p, 60);
  if (pe > kLastPeOffset || !At(p, count, pe, "PE\x00\x00")) return TypeCode::kNoMatch;
  uint16_t characteristics = le16(p, pe + 22);
  if ((characteristics & kExecutableImage) == 0) return TypeCode::kNoMatch;
  if (characteristics & kSystemFile) return TypeCode::kSys;
  if (characteristics & kDll) return TypeCode::kDll;
  return TypeCode::kExe;
}

TypeCode TestGhost(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "\xFE\xEF\x00\x00") ? TypeCode::kGho : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kPortableExecutableHeader{TestPortableExecutable, {1, {'M'}}};
const HeaderTest kGhostHeader{TestGhost, {1, {0xFE}}};

}  // namespace korvalin::filetype

// Advanced Systems Format (wmv, asf, wma): the file properties object in the header sector
// gives the file size, unless the file is a broadcast whose size is not known.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

// GUIDs as stored: the first three fields little-endian.
constexpr std::string_view kHeaderObject =
    Marker("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
constexpr std::string_view kFilePropertiesObject =
    Marker("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65");
constexpr size_t kSizeOffset = 40;   // 64-bit file size
constexpr size_t kFlagsOffset = 88;  // 32-bit flags; bit 0: broadcast
constexpr uint64_t kCap = 256 * kMiB;

TypeCode TestAsf(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 16 && std::memcmp(p, kHeaderObject.data(), 16) == 0 ? TypeCode::kWmv
                                                                      : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kAsfHeader{TestAsf, {1, {0x30}}};

uint64_t MeasureAsf(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  size_t at = FindForward(bytes, count, kFilePropertiesObject, 30);
  if (at == kNotFound || count - at < kFlagsOffset + 4) return ctx.sector_size;
  if ((le32(bytes, at + kFlagsOffset) & 1) != 0) return ctx.sector_size;
  return std::min(le64(bytes, at + kSizeOffset), kCap);
}

}  // namespace korvalin::filetype

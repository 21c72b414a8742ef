// 7z archives. The signature header gives the offset and size of the archive's end header, so
// the length is exact; only when those fields are unusable (an archive whose writer never
// finished) does the rule look for the tail of an encoded end header instead.
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kSignatureHeaderSize = 32;
constexpr uint64_t kCap = 4 * kGiB;

TypeCode Test7z(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "7z\xBC\xAF") && count > 4 && p[4] == 0x27 ? TypeCode::k7z
                                                                    : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest k7zHeader{Test7z, {1, {'7'}}};

uint64_t Measure7z(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count >= kSignatureHeaderSize) {
    uint64_t next_offset = le64(bytes, 12);
    uint64_t next_size = le64(bytes, 20);
    if (next_size != 0 && next_offset < kCap && next_size < kCap &&
        kSignatureHeaderSize + next_offset + next_size <= kCap) {
      return kSignatureHeaderSize + next_offset + next_size;
    }
  }
  // An LZMA-coded end header: folder with one coder 03 01 01 and its 5 property bytes.
  constexpr std::string_view kEncodedHeaderTail =
      Marker("\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05\x5D");
  constexpr uint64_t kTailToEnd = 27;
  return BatchWalk(ctx, kCap, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t at = FindBackward(b.data, b.size, kEncodedHeaderTail);
                     if (at == kNotFound) return std::nullopt;
                     return b.offset + at + kTailToEnd;
                   });
}

}  // namespace korvalin::filetype

// ZIP archives (and, through MeasureToEndOfCentralDirectory, Office Open XML documents). The
// archive ends with its end-of-central-directory record and the comment that record announces.
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestZip(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 48 && At(p, count, 0, "PK\x03\x04") ? TypeCode::kZip : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kZipHeader{TestZip, {1, {'P'}}};

uint64_t MeasureToEndOfCentralDirectory(CarvingContext& ctx, uint64_t cap) {
  constexpr size_t kRecordSize = 22;
  constexpr size_t kCommentLength = 20;
  return BatchWalk(ctx, cap, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t at = FindBackward(b.data, b.size, Marker("PK\x05\x06"));
                     if (at == kNotFound) return std::nullopt;
                     uint64_t end = b.offset + at + kRecordSize;
                     if (at + kRecordSize <= b.read) end += le16(b.data, at + kCommentLength);
                     return end;
                   });
}

uint64_t MeasureZip(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToEndOfCentralDirectory(ctx, 4 * kGiB);
}

}  // namespace korvalin::filetype

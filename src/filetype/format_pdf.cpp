// PDF documents end at "%%EOF". Within a batch the last one counts; the first batch that holds
// one ends the file. Without one, the last "trailer" keyword of the batch does.
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestPdf(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "%PDF-") ? TypeCode::kPdf : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kPdfHeader{TestPdf, {1, {'%'}}};

uint64_t MeasurePdf(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr std::string_view kEof = Marker("%%EOF");
  constexpr std::string_view kTrailer = Marker("trailer");
  return BatchWalk(ctx, 1 * kGiB, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t at = FindBackward(b.data, b.size, kEof);
                     if (at != kNotFound) return b.offset + at + kEof.size();
                     at = FindBackward(b.data, b.size, kTrailer);
                     if (at != kNotFound) return b.offset + at + kTrailer.size();
                     return std::nullopt;
                   });
}

}  // namespace korvalin::filetype

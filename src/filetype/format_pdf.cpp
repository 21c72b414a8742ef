// PDF documents end at "%%EOF" and the end-of-line after it. A document saved with incremental
// updates, or linearised, has several; the one that ends the file is followed by nothing but
// the zeros of the sector's slack (or ends on a sector boundary). The first such one ends the
// file; failing that, the last "%%EOF" met before the walk ends, and without any, the last
// "trailer" keyword of the first batch that holds one.
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestPdf(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "%PDF-") ? TypeCode::kPdf : TypeCode::kNoMatch;
}

// The offset after "%%EOF" at `at` and its end-of-line (CR, LF or CR LF), within `size`.
size_t AfterEndOfLine(const uint8_t* p, size_t size, size_t at) {
  size_t end = at + 5;
  if (end < size && p[end] == '\r') ++end;
  if (end < size && p[end] == '\n') ++end;
  return end;
}

}  // namespace

const HeaderTest kPdfHeader{TestPdf, {1, {'%'}}};

uint64_t MeasurePdf(CarvingContext& ctx, const uint8_t*, size_t) {
  constexpr std::string_view kEof = Marker("%%EOF");
  constexpr std::string_view kTrailer = Marker("trailer");
  const uint32_t ss = ctx.sector_size;
  std::optional<uint64_t> last_eof;
  std::optional<uint64_t> trailer;
  BatchWalker walker(ctx, 1 * kGiB, StopVariant::kAnyHeader);
  while (walker.Next()) {
    const Batch& b = walker.batch();
    for (size_t at = FindForward(b.data, b.size, kEof); at != kNotFound;
         at = FindForward(b.data, b.size, kEof, at + 1)) {
      size_t end = AfterEndOfLine(b.data, b.read, at);
      if (EndsPadded(b.data, b.read, end, ss)) return b.offset + end;
      last_eof = b.offset + end;
    }
    if (!trailer) {
      size_t at = FindBackward(b.data, b.size, kTrailer);
      if (at != kNotFound) trailer = b.offset + at + kTrailer.size();
    }
  }
  uint64_t length = walker.length();
  if (last_eof && *last_eof < length) return *last_eof;
  if (trailer && *trailer < length) return *trailer;
  return length;
}

}  // namespace korvalin::filetype

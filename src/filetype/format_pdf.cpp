// PDF documents end at "%%EOF" and the end-of-line after it. A document saved with incremental
// updates, or linearised, has several. Each "%%EOF" that closes a revision of this document
// has a "startxref" before it that names where the revision's cross-reference starts; the one
// that ends the file is the first such one after which no update follows (an object, a table
// or a comment). Whatever lies after it, zeros, noise or the tail of an older document with
// its own "%%EOF", is not the file's. A document without one (cut, or with offsets its writer
// got wrong) ends at its last
// closed revision, else at the first "%%EOF" padded with zeros, the last "%%EOF", the last
// "trailer" of the first batch that holds one, or the next header.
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

bool IsSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether `n` bytes start an indirect object ("12 0 obj") or a cross-reference table.
bool StartsObjectOrTable(const uint8_t* p, size_t n) {
  if (At(p, n, 0, "xref")) return true;
  size_t i = 0;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = i;
    while (i < n && IsDigit(p[i])) ++i;
    if (i == digits || i >= n || !IsSpace(p[i])) return false;
    while (i < n && IsSpace(p[i])) ++i;
  }
  return At(p, n, i, "obj");
}

// `n` bytes (at most 64) at `offset` from the file's first byte, read into the probe buffer;
// null when they cannot be read.
const uint8_t* ProbeBytes(CarvingContext& ctx, uint64_t offset, size_t n) {
  const uint32_t ss = ctx.sector_size;
  uint8_t* probe = ctx.probe_buffer();
  const uint64_t first = ctx.start_sector + offset / ss;
  const uint32_t sectors = static_cast<uint32_t>((offset % ss + n + ss - 1) / ss);
  if (probe == nullptr || first + sectors > ctx.source.sector_count ||
      size_t{sectors} * ss > CarvingContext::kProbeBytes || !ctx.ReadSectors(first, sectors, probe)) {
    return nullptr;
  }
  return probe + offset % ss;
}

// Whether "%%EOF" at `eof` closes a revision of this file: the "startxref" before it names an
// offset in the file where a cross-reference table or stream starts (0 in the first-page
// trailer of a linearised file). The tail of another document left behind a file fails this.
bool ClosesRevision(CarvingContext& ctx, uint64_t eof) {
  constexpr size_t kBack = 40;
  const uint64_t from = eof > kBack ? eof - kBack : 0;
  const uint8_t* p = ProbeBytes(ctx, from, eof - from);
  if (p == nullptr) return false;
  const size_t n = eof - from;
  const size_t key = FindBackward(p, n, Marker("startxref"));
  if (key == kNotFound) return false;
  size_t i = key + 9;
  while (i < n && IsSpace(p[i])) ++i;
  uint64_t offset = 0;
  size_t digits = 0;
  for (; i < n && IsDigit(p[i]) && digits < 12; ++i, ++digits) offset = offset * 10 + (p[i] - '0');
  if (digits == 0) return false;
  while (i < n && IsSpace(p[i])) ++i;
  if (i != n) return false;
  if (offset == 0) return true;
  if (offset >= from) return false;
  // Some writers point at the end-of-line before the table.
  const uint8_t* target = ProbeBytes(ctx, offset, 32);
  if (target == nullptr) return false;
  size_t skip = 0;
  while (skip < 4 && IsSpace(target[skip])) ++skip;
  return StartsObjectOrTable(target + skip, 32 - skip);
}

// Whether more of the document follows the revision closed at `end`: an incremental update
// starts with an object, a table or a comment.
bool UpdateFollows(CarvingContext& ctx, uint64_t end) {
  const uint8_t* p = ProbeBytes(ctx, end, 24);
  if (p == nullptr) return false;
  size_t i = 0;
  while (i < 24 && IsSpace(p[i])) ++i;
  return StartsObjectOrTable(p + i, 24 - i) || (i < 24 && p[i] == '%' && !At(p, 24, i, "%%EOF"));
}

}  // namespace

const HeaderTest kPdfHeader{TestPdf, {1, {'%'}}};

uint64_t MeasurePdf(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  constexpr std::string_view kEof = Marker("%%EOF");
  constexpr std::string_view kTrailer = Marker("trailer");
  const uint32_t ss = ctx.sector_size;
  std::optional<uint64_t> last_eof;
  std::optional<uint64_t> last_closed;
  std::optional<uint64_t> padded;
  std::optional<uint64_t> trailer;
  // Returns true when the "%%EOF" at `at` of `data` (file offset `base`) ends the file.
  auto consider = [&](const uint8_t* data, size_t read, uint64_t base, size_t at) {
    const size_t end = AfterEndOfLine(data, read, at);
    last_eof = base + end;
    if (!padded && EndsPadded(data, read, end, ss)) padded = base + end;
    if (!ClosesRevision(ctx, base + at)) return false;
    last_closed = base + end;
    return !UpdateFollows(ctx, base + end);
  };
  const size_t head = std::min<size_t>(count, ss);
  for (size_t at = FindForward(bytes, head, kEof); at != kNotFound;
       at = FindForward(bytes, head, kEof, at + 1)) {
    if (consider(bytes, head, 0, at)) return AfterEndOfLine(bytes, head, at);
  }
  BatchWalker walker(ctx, 1 * kGiB, StopVariant::kAnyHeader);
  while (walker.Next()) {
    const Batch& b = walker.batch();
    for (size_t at = FindForward(b.data, b.size, kEof); at != kNotFound;
         at = FindForward(b.data, b.size, kEof, at + 1)) {
      if (consider(b.data, b.read, b.offset, at)) return b.offset + AfterEndOfLine(b.data, b.read, at);
    }
    if (!trailer) {
      size_t at = FindBackward(b.data, b.size, kTrailer);
      if (at != kNotFound) trailer = b.offset + at + kTrailer.size();
    }
  }
  // No revision closes where nothing follows: the document is cut, or its writer got the
  // offsets wrong (readers cope with both).
  uint64_t length = walker.length();
  for (const auto& end : {last_closed, padded, last_eof, trailer}) {
    if (end && *end < length) return *end;
  }
  return length;
}

}  // namespace korvalin::filetype

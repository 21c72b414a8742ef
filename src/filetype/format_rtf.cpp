// Rich Text Format documents: "{\rtf1" and one group of balanced braces. The document ends with
// the brace that closes the outer group, and the end-of-line after it. Escaped braces (\{, \})
// and binary data announced by \binN do not count. A document whose group never closes within
// the cap runs to the next header.
#include <array>
#include <cstdlib>
#include <cstring>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 512 * kMiB;

TypeCode TestRtf(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "{\\rtf1") ? TypeCode::kRtf : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kRtfHeader{TestRtf, {1, {'{'}}};

// The bytes the walk stops at: the zero that no RTF text holds, the escape and the braces.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  t[0] = t['\\'] = t['{'] = t['}'] = true;
  return t;
}();

uint64_t MeasureRtf(CarvingContext& ctx, const uint8_t*, size_t) {
  FileBytes file(ctx, kCap);
  constexpr size_t kChunk = FileBytes::kMaxSpan;
  uint64_t depth = 0;
  uint64_t at = 0;
  bool escaped = false;
  for (;;) {
    size_t n = 0;
    const uint8_t* p = file.PeekUpTo(at, kChunk, &n);
    if (p == nullptr) break;
    for (size_t i = 0; i < n; ++i) {
      // Plain text between control words is most of a document.
      if (!escaped) {
        while (i < n && !kSpecial[p[i]]) ++i;
        if (i == n) break;
      }
      const uint8_t c = p[i];
      if (c == 0) return MeasureToNextHeader(ctx, kCap);  // no RTF text holds a zero byte
      if (escaped) {
        escaped = false;
        if (c == 'b' && i + 4 <= n && std::memcmp(p + i, "bin", 3) == 0 && p[i + 3] >= '0' &&
            p[i + 3] <= '9') {
          // \binN: N bytes of binary data follow the control word and its space.
          size_t k = i + 3;
          uint64_t skip = 0;
          while (k < n && p[k] >= '0' && p[k] <= '9' && skip < kCap) skip = skip * 10 + (p[k++] - '0');
          if (k < n && p[k] == ' ') ++k;
          at += k + skip;
          goto next_chunk;
        }
        continue;
      }
      if (c == '\\') {
        escaped = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 0) return MeasureToNextHeader(ctx, kCap);
        if (--depth == 0) {
          uint64_t end = at + i + 1;
          const uint8_t* tail = file.Peek(end, 2);
          if (tail != nullptr && tail[0] == '\r') ++end, tail = file.Peek(end, 1);
          if (tail != nullptr && tail[0] == '\n') ++end;
          return end;
        }
      }
    }
    at += n;
  next_chunk:;
  }
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

// Matroska and WebM files: EBML elements, each an ID and a size written as variable-length
// integers. The file is an EBML header element, whose DocType child names the kind ("matroska"
// or "webm"), then a Segment element holding everything else, possibly with Void elements
// around it. Their sizes give the length; a segment written live, whose size was left unknown,
// runs to the next header.
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 64 * kGiB;
constexpr uint32_t kEbmlId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kVoidId = 0xEC;
constexpr uint32_t kDocTypeId = 0x4282;
constexpr uint64_t kUnknownSize = ~uint64_t{0};

// A variable-length integer at p (at most `count` bytes): its length in bytes (0 when invalid)
// and value. IDs keep their length marker; sizes drop it, and a size of all ones is unknown.
size_t ReadVint(const uint8_t* p, size_t count, bool keep_marker, uint64_t* value) {
  if (count == 0 || p[0] == 0) return 0;
  size_t length = 1;
  while ((p[0] & (0x80 >> (length - 1))) == 0) ++length;
  if (length > 8 || length > count) return 0;
  uint64_t v = keep_marker ? p[0] : p[0] & (0xFF >> length);
  bool all_ones = v == (0xFFu >> length);
  for (size_t i = 1; i < length; ++i) {
    v = v << 8 | p[i];
    all_ones = all_ones && p[i] == 0xFF;
  }
  *value = !keep_marker && all_ones ? kUnknownSize : v;
  return length;
}

// The element header at p: its ID, the size of its data and the header's own length (0 when
// invalid).
size_t ReadElement(const uint8_t* p, size_t count, uint64_t* id, uint64_t* size) {
  size_t id_length = ReadVint(p, count, true, id);
  if (id_length == 0 || id_length > 4) return 0;
  size_t size_length = ReadVint(p + id_length, count - id_length, false, size);
  return size_length == 0 ? 0 : id_length + size_length;
}

TypeCode TestMatroska(CarvingContext&, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "\x1A\x45\xDF\xA3")) return TypeCode::kNoMatch;
  uint64_t id;
  uint64_t size;
  size_t header = ReadElement(p, count, &id, &size);
  if (header == 0 || size == kUnknownSize) return TypeCode::kMkv;
  // Look through the header's children for the document type.
  const size_t end = static_cast<size_t>(std::min<uint64_t>(count, header + size));
  for (size_t at = header; at < end;) {
    uint64_t child;
    uint64_t child_size;
    size_t h = ReadElement(p + at, end - at, &child, &child_size);
    if (h == 0 || child_size > end - at - h) break;
    if (child == kDocTypeId) {
      std::string_view type(reinterpret_cast<const char*>(p) + at + h,
                            static_cast<size_t>(child_size));
      while (!type.empty() && type.back() == '\0') type.remove_suffix(1);
      return type == "webm" ? TypeCode::kWebm : TypeCode::kMkv;
    }
    at += h + static_cast<size_t>(child_size);
  }
  return TypeCode::kMkv;
}

std::optional<uint64_t> WalkElements(CarvingContext& ctx) {
  FileBytes file(ctx, kCap);
  uint64_t at = 0;
  bool segment = false;
  for (int elements = 0; elements < 1024; ++elements) {
    if (at == file.available()) break;
    size_t n = static_cast<size_t>(std::min<uint64_t>(12, file.available() - at));
    const uint8_t* p = file.Peek(at, n);
    if (p == nullptr) break;
    uint64_t id;
    uint64_t size;
    size_t header = ReadElement(p, n, &id, &size);
    if (header == 0 || (id != kEbmlId && id != kSegmentId && id != kVoidId)) break;
    if (elements == 0 && id != kEbmlId) return std::nullopt;
    if (size == kUnknownSize) return std::nullopt;
    if (id == kSegmentId) segment = true;
    if (size > kCap - std::min(kCap, at + header)) return kCap;
    at += header + size;
  }
  if (!segment || file.stopped()) return std::nullopt;
  return std::min(at, file.available());
}

}  // namespace

const HeaderTest kMatroskaHeader{TestMatroska, {1, {0x1A}}};

uint64_t MeasureMatroska(CarvingContext& ctx, const uint8_t*, size_t) {
  if (std::optional<uint64_t> end = WalkElements(ctx)) return *end;
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

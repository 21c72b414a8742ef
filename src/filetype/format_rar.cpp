// RAR archives (format 1.5 to 4). An archive is a row of blocks: a 7-byte head (a CRC of the
// rest of the block's header, its type, flags and header size), the rest of the header and, for
// files and blocks that say so, their data. The rule walks the blocks, each header checked by
// its CRC, to the end-of-archive block, so whatever follows the archive is not taken. When the
// walk breaks off (an archive that was never closed, a damaged header), the archive ends at
// its end-of-archive block where that lies at a sector's end or before zeros, as before, or at
// the next header.
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 4 * kGiB;
constexpr size_t kHead = 7;
constexpr uint8_t kMarkerBlock = 0x72;
constexpr uint8_t kFileBlock = 0x74;
constexpr uint8_t kEndBlock = 0x7B;
constexpr uint16_t kHasAddSize = 0x8000;
constexpr uint16_t kLargeFile = 0x0100;

TypeCode TestRar(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, "Rar!\x1A\x07\x00") ? TypeCode::kRar : TypeCode::kNoMatch;
}

// The end of the archive by its blocks, or nullopt when they cannot be followed to the end
// block.
std::optional<uint64_t> WalkBlocks(FileBytes& file) {
  uint64_t at = kHead;  // the marker block
  for (;;) {
    const uint8_t* h = file.Peek(at, kHead);
    if (h == nullptr) return std::nullopt;
    const uint8_t type = h[2];
    const uint16_t flags = le16(h, 3);
    const uint16_t size = le16(h, 5);
    if (type < kMarkerBlock || type > kEndBlock || size < kHead) return std::nullopt;
    // The whole header, for its CRC (the low half of a CRC-32 from the type on).
    const uint8_t* header = file.Peek(at, size);
    if (header != nullptr) {
      const uLong crc = crc32(0L, header + 2, size - 2);
      if ((crc & 0xFFFF) != le16(header, 0)) return std::nullopt;
    }
    uint64_t data = 0;
    if (type == kFileBlock) {
      if (size < 32) return std::nullopt;
      const uint8_t* f = file.Peek(at, 36);
      if (f == nullptr) return std::nullopt;
      data = le32(f, 7);
      if ((flags & kLargeFile) != 0) data |= uint64_t{le32(f, 32)} << 32;
    } else if ((flags & kHasAddSize) != 0) {
      const uint8_t* a = file.Peek(at, 11);
      if (a == nullptr) return std::nullopt;
      data = le32(a, 7);
    }
    at += size + data;
    if (type == kEndBlock) return at;
    if (at > file.available()) return std::nullopt;
  }
}

}  // namespace

const HeaderTest kRarHeader{TestRar, {1, {'R'}}};

uint64_t MeasureRar(CarvingContext& ctx, const uint8_t*, size_t) {
  std::optional<uint64_t> end;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    end = WalkBlocks(file);
    stopped = file.stopped();
  }
  if (stopped) return ctx.sector_size;
  if (end) return *end;
  constexpr std::string_view kEndBlockBytes = Marker("\xC4\x3D\x7B\x00\x40\x07\x00");
  const uint32_t ss = ctx.sector_size;
  return BatchWalk(ctx, kCap, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     size_t e = FindPaddedEnd(b.data, b.size, kEndBlockBytes, ss);
                     if (e == kNotFound) return std::nullopt;
                     return b.offset + e;
                   });
}

}  // namespace korvalin::filetype

// RealMedia (.RMF). The file is a row of chunks, each with a four-letter name, a 32-bit size
// and a version: the file header, properties, media and content descriptions, the data chunk
// and index chunks. The data chunk counts its packets, each of which carries its own length;
// writers do not always get the data chunk's size right, so the packets are walked instead;
// an eight-byte end header of zeros after them belongs to the file.
// The file ends where the chunks do: whatever follows is not the file's. A walk that breaks off
// inside the packets ends there, or before the next header.
#include <algorithm>
#include <cstring>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 6 * kGiB;
constexpr uint64_t kChunkHeader = 10;
constexpr uint64_t kDataHeader = 18;
constexpr uint64_t kPacketHeader = 12;

TypeCode TestRealMedia(CarvingContext&, const uint8_t* p, size_t count) {
  return At(p, count, 0, ".RMF") ? TypeCode::kRmvb : TypeCode::kNoMatch;
}

bool IsChunkName(const uint8_t* p) {
  static constexpr const char* kNames[] = {".RMF", "PROP", "MDPR", "CONT", "DATA", "INDX",
                                           "RMMD", "RJMD", "RMJE"};
  for (const char* name : kNames) {
    if (std::memcmp(p, name, 4) == 0) return true;
  }
  return false;
}

}  // namespace

const HeaderTest kRealMediaHeader{TestRealMedia, {1, {'.'}}};

uint64_t MeasureRealMedia(CarvingContext& ctx, const uint8_t*, size_t) {
  uint64_t at = 0;
  bool broken = false;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    for (;;) {
      const uint8_t* c = file.Peek(at, kDataHeader);
      if (c == nullptr) c = file.Peek(at, kChunkHeader);
      if (c == nullptr || !IsChunkName(c)) break;
      const uint32_t size = be32(c, 4);
      if (!At(c, 4, 0, "DATA")) {
        if (size < kChunkHeader) break;
        at += size;
        continue;
      }
      const uint8_t* d = file.Peek(at, kDataHeader);
      if (d == nullptr) {
        broken = true;
        break;
      }
      const uint32_t packets = be32(d, 10);
      uint64_t p = at + kDataHeader;
      for (uint32_t i = 0; i < packets; ++i) {
        const uint8_t* h = file.Peek(p, 4);
        const uint16_t length = h != nullptr ? be16(h, 2) : 0;
        if (h == nullptr || be16(h, 0) > 1 || length < kPacketHeader) {
          broken = true;
          break;
        }
        p += length;
      }
      at = std::min(p, file.available());
      if (broken) break;
      // Some writers close the packets with an eight-byte end header of zeros.
      const uint8_t* z = file.Peek(at, 8);
      if (z != nullptr && be32(z, 0) == 0 && be32(z, 4) == 0) at += 8;
    }
    at = std::min(at, file.available());
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(at, ctx.sector_size);
  if (broken || at <= kChunkHeader) {
    return std::max<uint64_t>(CutAtNextHeader(ctx, std::max<uint64_t>(at, ctx.sector_size)),
                              ctx.sector_size);
  }
  return at;
}

}  // namespace korvalin::filetype

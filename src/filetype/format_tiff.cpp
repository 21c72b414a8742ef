// TIFF in either byte order, and the camera raw files built on it: Canon CR2 ("CR" 02 after
// the header), Nikon NEF and Sony ARW (told by the Make tag of the first directory), Adobe DNG
// (a DNGVersion tag), Olympus ORF ("IIRO"/"IIRS"/"MMOR" in place of the TIFF magic) and
// Panasonic RW2 ("IIU" 00).
//
// A TIFF file holds nothing that its directories do not point to, so it ends with the furthest
// byte they reference: the directories themselves, tag values stored outside their entries,
// strips and tiles, the thumbnail of an Exif directory, and the directories chained to the
// first or named by SubIFD, Exif, GPS and interoperability tags. A file whose directories
// cannot be read runs to the next header.
#include <algorithm>
#include <cstring>
#include <vector>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kTiffCap = 128 * kMiB;
constexpr uint64_t kRawCap = 1 * kGiB;
constexpr size_t kMaxDirectories = 256;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxArray = 1u << 20;
constexpr uint64_t kMaxElements = 1u << 22;  // strip and tile entries read in all

enum Tag : uint16_t {
  kMake = 0x010F,
  kStripOffsets = 0x0111,
  kStripByteCounts = 0x0117,
  kTileOffsets = 0x0144,
  kTileByteCounts = 0x0145,
  kSubIfds = 0x014A,
  kThumbnailOffset = 0x0201,
  kThumbnailLength = 0x0202,
  kExifIfd = 0x8769,
  kGpsIfd = 0x8825,
  kInteropIfd = 0xA005,
  kDngVersion = 0xC612,
};

struct Order {
  bool big;
  uint16_t u16(const uint8_t* p, size_t off) const { return big ? be16(p, off) : le16(p, off); }
  uint32_t u32(const uint8_t* p, size_t off) const { return big ? be32(p, off) : le32(p, off); }
};

uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The byte order of a TIFF-like header, or false when the magic is none of the family's.
bool ReadMagic(const uint8_t* p, size_t count, Order* order, TypeCode* code) {
  if (count < 8) return false;
  *code = TypeCode::kTif;
  if (At(p, count, 0, "II*\x00")) {
    order->big = false;
    if (At(p, count, 8, "CR\x02\x00")) *code = TypeCode::kCr2;
  } else if (At(p, count, 0, "MM\x00*")) {
    order->big = true;
  } else if (At(p, count, 0, "IIRO") || At(p, count, 0, "IIRS")) {
    order->big = false;
    *code = TypeCode::kOrf;
  } else if (At(p, count, 0, "MMOR")) {
    order->big = true;
    *code = TypeCode::kOrf;
  } else if (At(p, count, 0, "IIU\x00")) {
    order->big = false;
    *code = TypeCode::kRw2;
  } else {
    return false;
  }
  return true;
}

TypeCode TestTiff(CarvingContext&, const uint8_t* p, size_t count) {
  Order order;
  TypeCode code;
  if (!ReadMagic(p, count, &order, &code)) return TypeCode::kNoMatch;
  if (code != TypeCode::kTif) return code;
  // A plain TIFF header: the first directory may name the camera that wrote a raw file.
  const uint32_t ifd = order.u32(p, 4);
  // Compared in 64 bits: an offset near 2^32 must not wrap round to a small one.
  if (ifd < 8 || uint64_t{ifd} + 2 > count) return code;
  const uint32_t entries = std::min<uint32_t>(order.u16(p, ifd), (count - ifd - 2) / 12);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint16_t tag = order.u16(p, e);
    if (tag == kDngVersion) return TypeCode::kDng;
    if (tag == kMake && order.u16(p, e + 2) == 2) {
      const uint32_t n = order.u32(p, e + 4);
      const size_t at = n <= 4 ? e + 8 : order.u32(p, e + 8);
      if (at >= count) continue;
      std::string_view make(reinterpret_cast<const char*>(p) + at, std::min<size_t>(n, count - at));
      if (make.substr(0, 5) == "NIKON") return TypeCode::kNef;
      if (make.substr(0, 4) == "SONY") return TypeCode::kArw;
    }
  }
  return code;
}

class DirectoryWalk {
 public:
  DirectoryWalk(CarvingContext& ctx, Order order, uint64_t cap)
      : file_(ctx, cap), order_(order), cap_(cap) {}

  // The furthest referenced byte, or 0 when the first directory cannot be read.
  uint64_t Run(uint32_t first) {
    pending_.push_back(first);
    bool read_any = false;
    while (!pending_.empty() && seen_.size() < kMaxDirectories) {
      uint32_t ifd = pending_.back();
      pending_.pop_back();
      if (std::find(seen_.begin(), seen_.end(), ifd) != seen_.end()) continue;
      seen_.push_back(ifd);
      if (!Directory(ifd)) {
        if (!read_any) return 0;
        continue;
      }
      read_any = true;
    }
    return file_.stopped() ? 0 : end_;
  }

 private:
  void Reach(uint64_t offset, uint64_t length) {
    if (offset + length <= cap_ && offset + length <= file_.available()) {
      end_ = std::max(end_, offset + length);
    }
  }

  // Element i of an entry's array of offsets or lengths (SHORT or LONG).
  bool Element(uint16_t type, uint32_t count, const uint8_t* entry, uint32_t i, uint32_t* out) {
    const uint32_t size = TypeSize(type);
    if (type != 3 && type != 4 && type != 13) return false;
    const uint8_t* p;
    size_t at;
    if (uint64_t{count} * size <= 4) {
      p = entry + 8;
      at = size_t{i} * size;
    } else {
      p = file_.Peek(uint64_t{order_.u32(entry, 8)} + uint64_t{i} * size, size);
      at = 0;
      if (p == nullptr) return false;
    }
    *out = size == 2 ? order_.u16(p, at) : order_.u32(p, at);
    return true;
  }

  bool Directory(uint32_t ifd) {
    const uint8_t* p = file_.Peek(ifd, 2);
    if (ifd < 8 || p == nullptr) return false;
    const uint32_t entries = order_.u16(p, 0);
    if (entries == 0 || entries > kMaxEntries) return false;
    const uint64_t size = 2 + 12 * uint64_t{entries} + 4;
    p = file_.Peek(ifd, static_cast<size_t>(size));
    if (p == nullptr) return false;
    std::vector<uint8_t> copy(p, p + size);  // Peek's window moves with the reads below
    Reach(ifd, size);
    struct Pair {
      const uint8_t* offsets = nullptr;
      const uint8_t* lengths = nullptr;
    } strips, tiles, thumbnail;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = copy.data() + 2 + 12 * i;
      const uint16_t tag = order_.u16(e, 0);
      const uint16_t type = order_.u16(e, 2);
      const uint32_t count = order_.u32(e, 4);
      const uint64_t bytes = uint64_t{count} * TypeSize(type);
      if (bytes > 4) Reach(order_.u32(e, 8), bytes);
      switch (tag) {
        case kStripOffsets: strips.offsets = e; break;
        case kStripByteCounts: strips.lengths = e; break;
        case kTileOffsets: tiles.offsets = e; break;
        case kTileByteCounts: tiles.lengths = e; break;
        case kThumbnailOffset: thumbnail.offsets = e; break;
        case kThumbnailLength: thumbnail.lengths = e; break;
        case kSubIfds: case kExifIfd: case kGpsIfd: case kInteropIfd: {
          uint32_t n = std::min<uint32_t>(count, 64);
          for (uint32_t k = 0; k < n; ++k) {
            uint32_t sub;
            if (Element(type == 13 ? 4 : type, count, e, k, &sub)) pending_.push_back(sub);
          }
          break;
        }
        default: break;
      }
    }
    for (const Pair& pair : {strips, tiles, thumbnail}) {
      if (pair.offsets == nullptr || pair.lengths == nullptr) continue;
      const uint32_t n = std::min({order_.u32(pair.offsets, 4), order_.u32(pair.lengths, 4),
                                   kMaxArray});
      for (uint32_t k = 0; k < n && elements_read_++ < kMaxElements; ++k) {
        uint32_t offset;
        uint32_t length;
        if (!Element(order_.u16(pair.offsets, 2), order_.u32(pair.offsets, 4), pair.offsets, k,
                     &offset) ||
            !Element(order_.u16(pair.lengths, 2), order_.u32(pair.lengths, 4), pair.lengths, k,
                     &length)) {
          break;
        }
        Reach(offset, length);
      }
    }
    const uint32_t next = order_.u32(copy.data(), static_cast<size_t>(size - 4));
    if (next != 0) pending_.push_back(next);
    return true;
  }

  FileBytes file_;
  Order order_;
  uint64_t cap_;
  uint64_t end_ = 0;
  uint64_t elements_read_ = 0;
  std::vector<uint32_t> pending_;
  std::vector<uint32_t> seen_;
};

}  // namespace

const HeaderTest kTiffHeader{TestTiff, {2, {'M', 'I'}}};

uint64_t MeasureTiff(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  Order order;
  TypeCode code;
  const TypeCode kind = TestTiff(ctx, bytes, count);
  const uint64_t cap = kind == TypeCode::kTif || kind == TypeCode::kNoMatch ? kTiffCap : kRawCap;
  if (ReadMagic(bytes, count, &order, &code)) {
    uint64_t end = DirectoryWalk(ctx, order, cap).Run(order.u32(bytes, 4));
    if (end != 0) return end;
    if (ctx.callback_result != 0) return ctx.sector_size;
  }
  return MeasureToNextHeader(ctx, cap);
}

}  // namespace korvalin::filetype

// The ISO base media file format that MP4, QuickTime, 3GPP, M4A, HEIF/HEIC, AVIF and Canon's
// CR3 raw files share: a chain of top-level boxes, each starting with its 32-bit size (1: a
// 64-bit size follows the type; 0: up to the end of the file) and a four-letter type. The file
// ends where the chain meets something that is not a top-level box. The walk reads one box
// header per box, so a file of gigabytes is measured in a few reads.
//
// This file also holds the test for the types of the family that the first table lacked,
// told apart by the brands of the leading "ftyp" box.
#include <algorithm>
#include <array>
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint32_t kMaxBoxes = 1u << 20;

constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t{static_cast<uint8_t>(t[0])} << 24 | uint32_t{static_cast<uint8_t>(t[1])} << 16 |
         uint32_t{static_cast<uint8_t>(t[2])} << 8 | uint32_t{static_cast<uint8_t>(t[3])};
}

// The box types that stand at the top level of the files of this family.
constexpr std::array<uint32_t, 21> kTopLevel = {
    Tag("ftyp"), Tag("moov"), Tag("mdat"), Tag("free"), Tag("skip"), Tag("wide"), Tag("uuid"),
    Tag("meta"), Tag("pdin"), Tag("moof"), Tag("mfra"), Tag("styp"), Tag("sidx"), Tag("ssix"),
    Tag("prft"), Tag("emsg"), Tag("pnot"), Tag("junk"), Tag("udta"), Tag("PICT"), Tag("idat")};

bool IsTopLevel(uint32_t type) {
  return std::find(kTopLevel.begin(), kTopLevel.end(), type) != kTopLevel.end();
}

}  // namespace

std::optional<uint64_t> WalkIsoBoxes(CarvingContext& ctx, uint64_t cap) {
  FileBytes file(ctx, cap);
  uint64_t at = 0;
  bool indexed = false;  // a movie or meta box was met: the file is more than a stub
  for (uint32_t boxes = 0; boxes < kMaxBoxes; ++boxes) {
    if (at == file.available()) break;  // the chain ends with the source or the cap
    const uint8_t* h = file.Peek(at, std::min<uint64_t>(16, file.available() - at));
    if (h == nullptr || file.available() - at < 8) break;
    const uint32_t type = be32(h, 4);
    if (!IsTopLevel(type) || (boxes == 0 && type != Tag("ftyp") && type != Tag("moov"))) break;
    uint64_t size = be32(h, 0);
    if (size == 1) {
      if (file.available() - at < 16) break;
      size = be64(h, 8);
      if (size < 16) return std::nullopt;
    } else if (size == 0) {
      return std::nullopt;  // up to the end of the file, wherever that is
    } else if (size < 8) {
      break;
    }
    if (type == Tag("moov") || type == Tag("meta") || type == Tag("moof")) indexed = true;
    if (size > cap - std::min(cap, at)) return cap;
    at += size;
  }
  if (file.stopped() || !indexed || at == 0) return std::nullopt;
  return std::min(at, file.available());
}

namespace {

bool BrandIn(uint32_t brand, std::initializer_list<uint32_t> brands) {
  return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

TypeCode TestIsoMedia(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 16 || !At(p, count, 4, "ftyp")) return TypeCode::kNoMatch;
  const uint32_t box_size = be32(p, 0);
  if (box_size < 16 || box_size > 1024 || box_size % 4 != 0) return TypeCode::kNoMatch;
  const uint32_t major = be32(p, 8);
  if (BrandIn(major, {Tag("M4A "), Tag("M4B "), Tag("M4P ")})) return TypeCode::kM4a;
  if (major == Tag("crx ")) return TypeCode::kCr3;
  if (BrandIn(major, {Tag("avif"), Tag("avis")})) return TypeCode::kAvif;
  if (BrandIn(major, {Tag("heic"), Tag("heix"), Tag("heim"), Tag("heis"), Tag("hevc"),
                      Tag("hevx")})) {
    return TypeCode::kHeic;
  }
  if (BrandIn(major, {Tag("mif1"), Tag("msf1")})) {
    // A generic image brand: the compatible brands tell AVIF from HEIC.
    const size_t end = std::min<size_t>(box_size, count);
    for (size_t at = 16; at + 4 <= end; at += 4) {
      if (BrandIn(be32(p, at), {Tag("avif"), Tag("avis")})) return TypeCode::kAvif;
    }
    return TypeCode::kHeic;
  }
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kIsoMediaHeader{TestIsoMedia, {1, {0x00}}};

uint64_t MeasureIsoBoxes(CarvingContext& ctx, uint64_t cap) {
  if (std::optional<uint64_t> end = WalkIsoBoxes(ctx, cap)) return *end;
  if (ctx.callback_result != 0) return ctx.sector_size;
  ctx.current_sector = ctx.start_sector;
  return MeasureToNextHeader(ctx, cap);
}

uint64_t MeasureIsoMedia(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureIsoBoxes(ctx, 6 * kGiB);
}

}  // namespace korvalin::filetype

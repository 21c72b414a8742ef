// ZIP archives (and, through MeasureToEndOfCentralDirectory, Office Open XML, OpenDocument and
// EPUB packages). The archive ends with its end-of-central-directory record and the comment
// that record announces.
//
// The rule first follows the archive from its first local header: each local header gives the
// size of its member's data, the central directory headers follow the last member, and the
// end record follows them. Members stored without their sizes in the local header (written to
// a pipe, with a data descriptor) cannot be skipped that way; then the rule reads the archive
// batch by batch and takes the first end record whose central directory (its offset and size
// are in the record) ends exactly where the record begins: a stored member that happens to
// hold ZIP signatures (a zip inside a zip, a picture with such bytes) cannot pass that test.
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;
constexpr uint32_t kSignatureSig = 0x05054B50;  // central directory digital signature
constexpr size_t kEndRecordSize = 22;
constexpr uint32_t kMaxEntries = 1u << 22;

TypeCode TestZip(CarvingContext&, const uint8_t* p, size_t count) {
  return count >= 48 && At(p, count, 0, "PK\x03\x04") ? TypeCode::kZip : TypeCode::kNoMatch;
}

// The compressed size of a local header's member, from its ZIP64 extra field when the header
// says 0xFFFFFFFF. False when the field is missing.
bool Zip64CompressedSize(FileBytes& file, uint64_t extra, uint16_t extra_length, uint32_t usize,
                         uint64_t* csize) {
  uint64_t end = extra + extra_length;
  while (extra + 4 <= end) {
    const uint8_t* f = file.Peek(extra, 4);
    if (f == nullptr) return false;
    uint16_t id = le16(f, 0);
    uint16_t size = le16(f, 2);
    if (id == 0x0001) {
      // Original size first when it too overflowed, then the compressed size.
      size_t at = usize == 0xFFFFFFFF ? 8 : 0;
      if (size < at + 8) return false;
      const uint8_t* v = file.Peek(extra + 4 + at, 8);
      if (v == nullptr) return false;
      *csize = le64(v, 0);
      return true;
    }
    extra += 4 + size;
  }
  return false;
}

// The archive's length by its headers, or nullopt where they cannot be followed.
std::optional<uint64_t> FollowHeaders(CarvingContext& ctx, uint64_t cap) {
  FileBytes file(ctx, cap);
  uint64_t at = 0;
  uint32_t entries = 0;
  bool in_central = false;
  while (entries++ < kMaxEntries) {
    const uint8_t* h = file.Peek(at, 4);
    if (h == nullptr) return std::nullopt;
    const uint32_t sig = le32(h, 0);
    if (sig == kLocalSig && !in_central) {
      h = file.Peek(at, 30);
      if (h == nullptr) return std::nullopt;
      const uint16_t flags = le16(h, 6);
      uint64_t csize = le32(h, 18);
      const uint32_t usize = le32(h, 22);
      const uint16_t name_length = le16(h, 26);
      const uint16_t extra_length = le16(h, 28);
      const uint64_t extra = at + 30 + name_length;
      if (csize == 0xFFFFFFFF && !Zip64CompressedSize(file, extra, extra_length, usize, &csize)) {
        return std::nullopt;
      }
      if ((flags & 0x0008) != 0 && csize == 0) return std::nullopt;  // size only after the data
      // A ZIP64 size is 64 bits wide: past the cap before it can wrap the offset round.
      if (csize >= cap) return std::nullopt;
      at = extra + extra_length + csize;
      if ((flags & 0x0008) != 0) {
        // The data descriptor, with or without its signature; ZIP64 descriptors hold 8-byte
        // sizes.
        const uint8_t* d = file.Peek(at, 4);
        if (d == nullptr) return std::nullopt;
        bool zip64 = usize == 0xFFFFFFFF;
        at += (le32(d, 0) == kDescriptorSig ? 4 : 0) + (zip64 ? 20 : 12);
      }
    } else if (sig == kCentralSig) {
      in_central = true;
      h = file.Peek(at, 46);
      if (h == nullptr) return std::nullopt;
      at += 46 + uint64_t{le16(h, 28)} + le16(h, 30) + le16(h, 32);
    } else if (sig == kSignatureSig && in_central) {
      h = file.Peek(at, 6);
      if (h == nullptr) return std::nullopt;
      at += 6 + uint64_t{le16(h, 4)};
    } else if (sig == kZip64EndSig) {
      h = file.Peek(at, 12);
      if (h == nullptr || le64(h, 4) >= cap) return std::nullopt;
      at += 12 + le64(h, 4);
    } else if (sig == kZip64LocatorSig) {
      at += 20;
    } else if (sig == kEndSig) {
      h = file.Peek(at, kEndRecordSize);
      if (h == nullptr) return std::nullopt;
      return at + kEndRecordSize + le16(h, 20);
    } else {
      return std::nullopt;
    }
    if (at >= cap) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const HeaderTest kZipHeader{TestZip, {1, {'P'}}};

uint64_t MeasureToEndOfCentralDirectory(CarvingContext& ctx, uint64_t cap) {
  if (std::optional<uint64_t> end = FollowHeaders(ctx, cap)) return *end < cap ? *end : cap;
  if (ctx.callback_result != 0) return ctx.sector_size;
  ctx.current_sector = ctx.start_sector;
  constexpr std::string_view kEnd = Marker("PK\x05\x06");
  std::optional<uint64_t> unchecked;  // the last end record seen, should none check out
  uint64_t end = BatchWalk(ctx, cap, StopVariant::kAnyHeader,
                           [&](const Batch& b) -> std::optional<uint64_t> {
                             for (size_t at = FindForward(b.data, b.size, kEnd); at != kNotFound;
                                  at = FindForward(b.data, b.size, kEnd, at + 1)) {
                               uint64_t record = b.offset + at;
                               if (at + kEndRecordSize > b.read) {
                                 unchecked = record + kEndRecordSize;
                                 continue;
                               }
                               uint64_t length = record + kEndRecordSize + le16(b.data, at + 20);
                               uint64_t directory_end =
                                   uint64_t{le32(b.data, at + 16)} + le32(b.data, at + 12);
                               if (directory_end == record) return length;
                               unchecked = length;
                             }
                             return std::nullopt;
                           });
  return unchecked && *unchecked < end ? *unchecked : end;
}

uint64_t MeasureZip(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToEndOfCentralDirectory(ctx, 4 * kGiB);
}

}  // namespace korvalin::filetype

// tar archives (POSIX ustar and GNU). Every member is a 512-byte header, whose checksum the
// test verifies, and its data rounded up to 512 bytes; two blocks of zeros end the archive,
// and tar then pads it with zeros to a whole record (10240 bytes by default). The rule walks
// the headers and ends the file after the end blocks and as much of the record's zero padding
// as is there. An archive whose walk breaks off before the end blocks ends there, or before the
// next header.
#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 64 * kGiB;
constexpr size_t kBlock = 512;
constexpr uint64_t kRecord = 20 * kBlock;

// A numeric header field: octal digits ended by a space or NUL, or GNU's base-256 form.
bool ReadNumber(const uint8_t* p, size_t length, uint64_t* out) {
  if (p[0] & 0x80) {
    // Big-endian after the marker byte; a value wider than 64 bits (a negative one, or one
    // whose leading bytes are set) is no size.
    if ((p[0] & 0x7F) != 0 && length > 8) return false;
    uint64_t v = 0;
    for (size_t i = 1; i < length; ++i) {
      if (i + 8 < length && p[i] != 0) return false;
      v = v << 8 | p[i];
    }
    *out = v;
    return true;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < length && p[i] == ' ') ++i;
  bool digits = false;
  for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
    v = v * 8 + (p[i] - '0');
    digits = true;
  }
  if (i < length && p[i] != ' ' && p[i] != 0) return false;
  *out = v;
  return digits;
}

bool ValidHeader(const uint8_t* p) {
  uint64_t stored;
  if (!ReadNumber(p + 148, 8, &stored)) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : p[i];
  return sum == stored;
}

bool IsZeroBlock(const uint8_t* p) {
  for (size_t i = 0; i < kBlock; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TypeCode TestTar(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < kBlock || p[0] == 0) return TypeCode::kNoMatch;
  if (!At(p, count, 257, "ustar")) return TypeCode::kNoMatch;
  return ValidHeader(p) ? TypeCode::kTar : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kTarHeader{TestTar, {0, {}}};

uint64_t MeasureTar(CarvingContext& ctx, const uint8_t*, size_t) {
  FileBytes file(ctx, kCap);
  uint64_t at = 0;
  bool ended = false;
  for (;;) {
    const uint8_t* h = file.Peek(at, kBlock);
    if (h == nullptr) break;
    if (IsZeroBlock(h)) {
      const uint8_t* second = file.Peek(at + kBlock, kBlock);
      if (second != nullptr && IsZeroBlock(second)) {
        at += 2 * kBlock;
        ended = true;
      }
      break;
    }
    uint64_t size;
    if (!ValidHeader(h) || !ReadNumber(h + 124, 12, &size)) break;
    // Links, folders and devices carry no data whatever their size field says.
    const uint8_t type = h[156];
    if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6') {
      size = 0;
    }
    if (size > kCap) break;
    at += kBlock + (size + kBlock - 1) / kBlock * kBlock;
  }
  if (at == 0 || file.stopped()) {
    if (ctx.callback_result != 0) return ctx.sector_size;
    return MeasureToNextHeader(ctx, kCap);
  }
  if (!ended) {
    // A cut archive, or a piece of one: its last member's data may run over the next file.
    return CutAtNextHeader(ctx, at);
  }
  {
    // The zero padding up to the end of the record, as far as it is there.
    const uint64_t record_end = (at + kRecord - 1) / kRecord * kRecord;
    while (at < record_end) {
      const uint8_t* b = file.Peek(at, kBlock);
      if (b == nullptr || !IsZeroBlock(b)) break;
      at += kBlock;
    }
  }
  return at;
}

}  // namespace korvalin::filetype

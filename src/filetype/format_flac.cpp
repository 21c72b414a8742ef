// FLAC audio: "fLaC", metadata blocks that carry their lengths (the first one STREAMINFO, with
// the largest frame size and the total number of samples), then audio frames. A frame's length
// is not written anywhere; it ends where the next frame's header begins, and the last frame
// ends with a CRC-16 over the whole frame. The rule follows the frame headers (sync code,
// CRC-8 over the header, frame or sample numbers that go up by one frame at a time) and ends
// the file after the last frame, at the first point within the largest frame size whose CRC-16
// checks. An ID3v1 tag after the audio is taken along. A stream whose frames cannot be
// followed runs to the next header.
#include <algorithm>
#include <array>
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 2 * kGiB;

TypeCode TestFlac(CarvingContext&, const uint8_t* p, size_t count) {
  // "fLaC", then a STREAMINFO block (type 0) of 34 bytes.
  if (count < 42 || !At(p, count, 0, "fLaC") || (p[4] & 0x7F) != 0) return TypeCode::kNoMatch;
  if (p[5] != 0 || p[6] != 0 || p[7] != 34) return TypeCode::kNoMatch;
  const uint32_t rate = (uint32_t{p[18]} << 12) | (uint32_t{p[19]} << 4) | (p[20] >> 4);
  return rate != 0 && rate <= 655350 ? TypeCode::kFlac : TypeCode::kNoMatch;
}

constexpr std::array<uint8_t, 256> MakeCrc8() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint16_t, 256> MakeCrc16() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kCrc8 = MakeCrc8();
constexpr std::array<uint16_t, 256> kCrc16 = MakeCrc16();

struct FrameHeader {
  uint64_t number;  // frame number (fixed block size) or first sample number
  uint32_t block;   // samples in the frame, where the header says
  size_t length;    // bytes of the header, CRC-8 included
};

// Parses the frame header at p (at least 16 bytes readable), or returns false.
bool ParseFrameHeader(const uint8_t* p, bool variable, FrameHeader* out) {
  if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8 || ((p[1] & 1) != 0) != variable) return false;
  const uint8_t block_code = p[2] >> 4;
  const uint8_t rate_code = p[2] & 0x0F;
  const uint8_t channels = p[3] >> 4;
  const uint8_t size_code = (p[3] >> 1) & 7;
  if (block_code == 0 || rate_code == 15 || channels > 10 || size_code == 3 || size_code == 7 ||
      (p[3] & 1) != 0) {
    return false;
  }
  // The coded number: UTF-8-like, up to 7 bytes.
  size_t at = 4;
  uint64_t number = p[at];
  int extra = 0;
  if (number < 0x80) {
  } else if ((number & 0xE0) == 0xC0) { number &= 0x1F; extra = 1;
  } else if ((number & 0xF0) == 0xE0) { number &= 0x0F; extra = 2;
  } else if ((number & 0xF8) == 0xF0) { number &= 0x07; extra = 3;
  } else if ((number & 0xFC) == 0xF8) { number &= 0x03; extra = 4;
  } else if ((number & 0xFE) == 0xFC) { number &= 0x01; extra = 5;
  } else if (number == 0xFE) { number = 0; extra = 6;
  } else { return false; }
  for (int i = 0; i < extra; ++i) {
    uint8_t b = p[++at];
    if ((b & 0xC0) != 0x80) return false;
    number = number << 6 | (b & 0x3F);
  }
  ++at;
  uint32_t block = 0;
  if (block_code == 1) block = 192;
  else if (block_code >= 2 && block_code <= 5) block = 576u << (block_code - 2);
  else if (block_code >= 8) block = 256u << (block_code - 8);
  else if (block_code == 6) block = p[at++] + 1u;
  else block = be16(p, (at += 2) - 2) + 1u;
  if (rate_code == 12) at += 1;
  else if (rate_code == 13 || rate_code == 14) at += 2;
  uint8_t crc = 0;
  for (size_t i = 0; i < at; ++i) crc = kCrc8[crc ^ p[i]];
  if (crc != p[at]) return false;
  out->number = number;
  out->block = block;
  out->length = at + 1;
  return true;
}

std::optional<uint64_t> WalkFrames(CarvingContext& ctx) {
  FileBytes file(ctx, kCap);
  // Metadata blocks.
  uint64_t at = 4;
  uint32_t max_frame = 0;
  uint64_t total_samples = 0;
  for (int blocks = 0;; ++blocks) {
    const uint8_t* h = file.Peek(at, 4);
    if (h == nullptr || blocks > 4096) return std::nullopt;
    const bool last = (h[0] & 0x80) != 0;
    const uint32_t length = uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
    if (blocks == 0) {
      const uint8_t* info = file.Peek(at + 4, 34);
      if (info == nullptr) return std::nullopt;
      max_frame = uint32_t{info[7]} << 16 | uint32_t{info[8]} << 8 | info[9];
      total_samples = (uint64_t{info[13]} & 0x0F) << 32 | be32(info, 14);
    }
    at += 4 + length;
    if (last) break;
  }
  if (max_frame == 0) max_frame = 1u << 24;  // unknown: as large as a frame can be
  const uint8_t* first = file.Peek(at, 16);
  if (first == nullptr || first[0] != 0xFF || (first[1] & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (first[1] & 1) != 0;
  FrameHeader current;
  if (!ParseFrameHeader(first, variable, &current)) return std::nullopt;
  uint64_t frame_start = at;
  uint64_t samples_before = 0;  // samples in the frames before the current one
  for (int frames = 0; !file.stopped(); ++frames) {
    // The next header lies after this one, no further than the largest frame size.
    const uint64_t expected = variable ? current.number + current.block : current.number + 1;
    const bool last_frame = total_samples != 0 && samples_before + current.block >= total_samples;
    uint64_t next = 0;
    FrameHeader found{};
    if (!last_frame) {
      for (uint64_t p = frame_start + current.length; p < frame_start + max_frame + 16; ++p) {
        const uint8_t* c = file.Peek(p, 16);
        if (c == nullptr) break;
        if (c[0] == 0xFF && ParseFrameHeader(c, variable, &found) && found.number == expected) {
          next = p;
          break;
        }
      }
    }
    if (next != 0) {
      samples_before += current.block;
      current = found;
      frame_start = next;
      continue;
    }
    // The last frame: it ends where the CRC-16 of everything before matches.
    uint16_t crc = 0;
    const uint64_t limit = std::min<uint64_t>(frame_start + max_frame, file.available());
    for (uint64_t p = frame_start; p + 2 <= limit; ++p) {
      const uint8_t* c = file.Peek(p, 2);
      if (c == nullptr) break;
      if (p >= frame_start + current.length && be16(c, 0) == crc) {
        uint64_t end = p + 2;
        const uint8_t* tag = file.Peek(end, 128);
        if (tag != nullptr && std::memcmp(tag, "TAG", 3) == 0) end += 128;
        return end;
      }
      crc = static_cast<uint16_t>((crc << 8) ^ kCrc16[(crc >> 8) ^ c[0]]);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const HeaderTest kFlacHeader{TestFlac, {1, {'f'}}};

uint64_t MeasureFlac(CarvingContext& ctx, const uint8_t*, size_t) {
  if (std::optional<uint64_t> end = WalkFrames(ctx)) return *end;
  if (ctx.callback_result != 0) return ctx.sector_size;
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

// MPEG program streams (a pack header followed by a system header) and MPEG video elementary
// streams (a sequence header followed by a group of pictures).
//
// A program stream is walked pack by pack: a pack header (12 bytes in MPEG-1, 14 and its
// stuffing in MPEG-2), then packets that carry their own lengths, up to the program end code,
// which many writers leave out: then up to the last pack whose clock follows on from the one
// before.
// An elementary stream has no lengths: it is walked from start code to start code, each of
// which must be one a video stream holds, up to the sequence end code. Either way the bytes
// after the end code are not the file's. A stream whose walk breaks off before its end code
// ends where the walk did, or before the next header that is not MPEG.
#include <algorithm>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 6 * kGiB;
constexpr size_t kHeadWindow = 32;

TypeCode TestMpeg(CarvingContext&, const uint8_t* p, size_t count) {
  size_t window = std::min(count, kHeadWindow);
  if (At(p, count, 0, "\x00\x00\x01\xBA") &&
      FindForward(p, window, Marker("\x00\x00\x01\xBB")) != kNotFound) {
    return TypeCode::kMpeg;
  }
  if (At(p, count, 0, "\x00\x00\x01\xB3") &&
      FindForward(p, window, Marker("\x00\x00\x01\xB8")) != kNotFound) {
    return TypeCode::kMpeg;
  }
  return TypeCode::kNoMatch;
}

struct Walk {
  uint64_t end = 0;
  bool whole = false;
};

// `width` bits of `byte` from bit `low` up.
uint64_t Bits(uint8_t byte, unsigned low, unsigned width) {
  return (uint64_t{byte} >> low) & ((1u << width) - 1);
}

// The largest step of the system clock (90 kHz) from one pack to the next: ten seconds.
constexpr uint64_t kMaxClockStep = 10 * 90000;

Walk WalkProgramStream(FileBytes& file) {
  Walk walk;
  uint64_t at = 0;
  uint64_t packs = 0;
  int last_kind = 0;
  uint64_t last_scr = 0;
  for (;;) {
    const uint8_t* p = file.Peek(at, 14);
    if (p == nullptr) {
      // The end code may be the source's last four bytes.
      p = file.Peek(at, 4);
      if (p != nullptr && At(p, 4, 0, "\x00\x00\x01\xB9")) return {at + 4, true};
      break;
    }
    if (!At(p, 14, 0, "\x00\x00\x01")) break;
    const uint8_t id = p[3];
    if (id == 0xB9) return {at + 4, true};
    if (id == 0xBA) {
      int kind;
      uint64_t scr;
      if ((p[4] & 0xC0) == 0x40) {  // MPEG-2
        kind = 2;
        scr = (Bits(p[4], 3, 3) << 30) | (Bits(p[4], 0, 2) << 28) | (Bits(p[5], 0, 8) << 20) |
              (Bits(p[6], 3, 5) << 15) | (Bits(p[6], 0, 2) << 13) | (Bits(p[7], 0, 8) << 5) |
              Bits(p[8], 3, 5);
      } else if ((p[4] & 0xF0) == 0x20) {  // MPEG-1
        kind = 1;
        scr = (Bits(p[4], 1, 3) << 30) | (Bits(p[5], 0, 8) << 22) | (Bits(p[6], 1, 7) << 15) |
              (Bits(p[7], 0, 8) << 7) | Bits(p[8], 1, 7);
      } else {
        break;
      }
      // The packs of one stream are of one kind and their clock goes forward; a pack of an
      // older stream that happens to follow on the grid is not this stream's.
      if (packs > 0 && (kind != last_kind || scr <= last_scr || scr - last_scr > kMaxClockStep)) {
        break;
      }
      last_kind = kind;
      last_scr = scr;
      ++packs;
      at += kind == 2 ? 14 + (p[13] & 7) : 12;
      continue;
    }
    if (id < 0xBB) break;
    at += 6 + uint64_t{be16(p, 4)};
  }
  walk.end = std::min(at, file.available());
  return walk;
}

// Start codes a video elementary stream holds: pictures, slices, user data, sequence headers,
// extensions, groups of pictures and the sequence end.
bool IsVideoStartCode(uint8_t id) {
  return id <= 0xAF || id == 0xB2 || id == 0xB3 || id == 0xB5 || id == 0xB7 || id == 0xB8;
}

Walk WalkElementaryStream(FileBytes& file) {
  constexpr std::string_view kPrefix = Marker("\x00\x00\x01");
  uint64_t at = 0;
  for (;;) {
    size_t got = 0;
    const uint8_t* p = file.PeekUpTo(at, FileBytes::kMaxSpan, &got);
    if (p == nullptr || got < 4) break;
    const size_t code = FindForward(p, got, kPrefix);
    if (code == kNotFound) {
      at += got - 3;  // a start code may straddle two spans
      continue;
    }
    if (code + 4 > got) {  // its last byte lies in the next span (code > 0, as got >= 4)
      at += code;
      continue;
    }
    const uint8_t id = p[code + 3];
    at += code;
    if (!IsVideoStartCode(id)) return {at, false};
    if (id == 0xB7) return {at + 4, true};
    at += 4;
  }
  return {std::min(at, file.available()), false};
}

}  // namespace

const HeaderTest kMpegHeader{TestMpeg, {1, {0x00}}};

uint64_t MeasureMpeg(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  const bool elementary = At(bytes, count, 0, "\x00\x00\x01\xB3");
  Walk walk;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    walk = elementary ? WalkElementaryStream(file) : WalkProgramStream(file);
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(walk.end, ctx.sector_size);
  if (walk.whole) return walk.end;
  return std::max<uint64_t>(CutAtNextHeader(ctx, walk.end, StopVariant::kIgnoreMpeg),
                            ctx.sector_size);
}

}  // namespace korvalin::filetype

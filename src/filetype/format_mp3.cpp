// MPEG audio files: MP3 that begins with an ID3v2 tag, and MP3 (layer III) or MP2 (layer II)
// that begins with a frame straight away. After the tag come MPEG audio frames, each of whose
// headers gives its length, then possibly an APE tag and an ID3v1 tag (128 bytes, "TAG"). A
// file without a leading tag is taken only when its first frames follow one another with the
// same version, layer and sample rate, read from the following sectors where needed, so that
// the two sync bytes of a frame header do not make noise into audio.
//
// The rule walks the frames (letting a little padding stand between the ID3v2 tag and the
// first one) and then the trailing tags; a file whose frames cannot be followed ends, as
// before, 128 bytes after a "TAG" met before the next header.
#include <algorithm>
#include <optional>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 2 * kGiB;
constexpr uint64_t kId3v1Size = 128;
constexpr uint64_t kApeFooterSize = 32;
constexpr uint64_t kMaxPaddingBeforeAudio = 64 * kKiB;

struct FrameKind {
  uint8_t version;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  uint8_t layer;    // 3: layer I, 2: layer II, 1: layer III
  uint32_t sample_rate;
};

// The length of the frame whose header is at p, or 0 when it is no valid frame header.
uint32_t FrameLength(const uint8_t* p, FrameKind* kind) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  const uint8_t version = (p[1] >> 3) & 3;
  const uint8_t layer = (p[1] >> 1) & 3;
  const uint8_t bitrate_index = p[2] >> 4;
  const uint8_t rate_index = (p[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) {
    return 0;
  }
  static constexpr uint16_t kBitrates[2][3][15] = {
      // MPEG-1: layer III, II, I
      {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
      // MPEG-2 and 2.5: layer III, II, I
      {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}}};
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint32_t bitrate = kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index] * 1000u;
  const uint32_t padding = (p[2] >> 1) & 1;
  kind->version = version;
  kind->layer = layer;
  kind->sample_rate = rate;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  const uint32_t factor = (layer == 1 && !mpeg1) ? 72 : 144;
  return factor * bitrate / rate + padding;
}

constexpr int kFramesToCheck = 4;

bool IsId3v2(const uint8_t* p, size_t count) {
  if (count < 10 || !At(p, count, 0, "ID3")) return false;
  if (p[3] == 0xFF || p[4] == 0xFF || (p[5] & 0x1F) != 0) return false;
  // The tag size is four 7-bit bytes.
  for (size_t i = 6; i < 10; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

// Whether `frames` frames of one kind follow each other from the start of `p`.
bool FramesFollow(const uint8_t* p, size_t count, int frames, FrameKind* first) {
  size_t at = 0;
  for (int i = 0; i < frames; ++i) {
    if (at + 4 > count) return false;
    FrameKind kind;
    const uint32_t length = FrameLength(p + at, &kind);
    if (length == 0) return false;
    if (i == 0) {
      *first = kind;
    } else if (kind.version != first->version || kind.layer != first->layer ||
               kind.sample_rate != first->sample_rate) {
      return false;
    }
    at += length;
  }
  return true;
}

TypeCode TestMp3(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (IsId3v2(p, count)) return TypeCode::kMp3;
  FrameKind kind;
  if (count < 4 || FrameLength(p, &kind) == 0 || kind.layer == 3) return TypeCode::kNoMatch;
  // The first frames, from the sectors that hold them.
  const uint32_t ss = ctx.sector_size;
  constexpr size_t kLongestFrame = 2881;  // layer II/III at 160 kbit/s and 8 kHz, padded
  const uint32_t sectors =
      static_cast<uint32_t>(std::min<uint64_t>((kLongestFrame * kFramesToCheck + ss - 1) / ss,
                                               CarvingContext::kProbeBytes / ss));
  const uint64_t available = ctx.source.sector_count > ctx.current_sector
                                 ? ctx.source.sector_count - ctx.current_sector
                                 : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sectors, available));
  uint8_t* buf = ctx.probe_buffer();
  if (buf == nullptr || n == 0 || !ctx.ReadSectors(ctx.current_sector, n, buf)) {
    return TypeCode::kNoMatch;
  }
  std::memcpy(buf, p, std::min<size_t>(count, ss));  // the sector as handed over
  if (!FramesFollow(buf, size_t{n} * ss, kFramesToCheck, &kind)) return TypeCode::kNoMatch;
  return kind.layer == 1 ? TypeCode::kMp3 : TypeCode::kMp2;
}

// The end of the audio and tags, or nullopt.
// `*audio` gets the offset of the first frame.
std::optional<uint64_t> WalkFrames(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                                   uint64_t* audio) {
  FileBytes file(ctx, kCap);
  uint64_t at = 0;
  if (IsId3v2(bytes, count)) {
    at = 10 + ((uint64_t{bytes[6]} << 21) | (uint64_t{bytes[7]} << 14) |
               (uint64_t{bytes[8]} << 7) | bytes[9]);
    if (bytes[5] & 0x10) at += 10;  // a footer
  }
  // Padding between the tag and the audio.
  const uint64_t padding_end = at + kMaxPaddingBeforeAudio;
  for (;;) {
    const uint8_t* b = file.Peek(at, 1);
    if (b == nullptr || at >= padding_end) return std::nullopt;
    if (*b != 0) break;
    ++at;
  }
  *audio = at;
  FrameKind first{};
  uint64_t frames = 0;
  for (;;) {
    const uint8_t* h = file.Peek(at, 4);
    if (h == nullptr) break;
    FrameKind kind;
    const uint32_t length = FrameLength(h, &kind);
    if (length == 0) break;
    if (frames == 0) {
      first = kind;
    } else if (kind.version != first.version || kind.layer != first.layer ||
               kind.sample_rate != first.sample_rate) {
      break;
    }
    if (at + length > file.available()) break;
    at += length;
    ++frames;
  }
  if (frames < 2 || file.stopped()) return std::nullopt;
  // An APE tag (its footer gives its size, and whether a header stands before it), then an
  // ID3v1 tag, in either order.
  for (int tags = 0; tags < 2; ++tags) {
    const uint8_t* t = file.Peek(at, 8);
    if (t != nullptr && std::memcmp(t, "APETAGEX", 8) == 0) {
      t = file.Peek(at, kApeFooterSize);
      if (t == nullptr) break;
      // A tag read from its header: its size covers the items and the footer.
      at += kApeFooterSize + le32(t, 12);
    } else if (t != nullptr && std::memcmp(t, "TAG", 3) == 0 &&
               file.Peek(at, kId3v1Size) != nullptr) {
      at += kId3v1Size;
    } else {
      break;
    }
  }
  return std::min(at, file.available());
}

}  // namespace

const HeaderTest kMp3Header{TestMp3, {2, {'I', 0xFF}}};

uint64_t MeasureMp3(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (count >= 10) {
    // Frames are taken by their headers alone, so the last one of a piece of an older file
    // may run over the next file's first sector: the walk never goes past a header.
    // A picture in the leading tag is not looked at.
    uint64_t audio = 0;
    if (std::optional<uint64_t> end = WalkFrames(ctx, bytes, count, &audio)) {
      return std::max<uint64_t>(CutAtNextHeader(ctx, *end, StopVariant::kIgnoreMpegAudio, audio),
                                std::min<uint64_t>(*end, ctx.sector_size));
    }
    if (ctx.callback_result != 0) return ctx.sector_size;
  }
  BatchWalker walker(ctx, kCap, StopVariant::kAnyHeader);
  std::optional<uint64_t> candidate;
  while (walker.Next()) {
    const Batch& b = walker.batch();
    size_t at = FindForward(b.data, b.size, Marker("TAG"));
    if (at != kNotFound) candidate = b.offset + at + kId3v1Size;
  }
  uint64_t length = walker.length();
  return candidate && *candidate < length ? *candidate : length;
}

}  // namespace korvalin::filetype

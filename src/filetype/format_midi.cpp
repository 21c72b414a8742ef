// Standard MIDI files: a 6-byte "MThd" header chunk, then as many "MTrk" chunks as the header
// counts. The length adds up the track chunks met, starting with the first one, which lies in
// the header sector.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

TypeCode TestMidi(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 18 || !At(p, count, 0, "MThd") || be32(p, 4) != 6) return TypeCode::kNoMatch;
  return At(p, count, 14, "MTrk") ? TypeCode::kMid : TypeCode::kNoMatch;
}

// Counts the track chunks of one buffer from `from` on; true once the last expected one is in.
struct TrackCounter {
  uint32_t tracks_left;
  uint64_t length = 14;  // the header chunk

  bool Feed(const uint8_t* data, size_t size, size_t from) {
    for (size_t at = FindForward(data, size, Marker("MTrk"), from); at != kNotFound;
         at = FindForward(data, size, Marker("MTrk"), at + 4)) {
      if (size - at < 8) break;  // the chunk length is not in this buffer
      length += 8 + uint64_t{be32(data, at + 4)};
      if (--tracks_left == 0) return true;
    }
    return false;
  }
};

}  // namespace

const HeaderTest kMidiHeader{TestMidi, {1, {'M'}}};

uint64_t MeasureMidi(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  constexpr uint64_t kCap = 8 * kMiB;
  if (count < 12 || be16(bytes, 10) == 0) return MeasureToNextHeader(ctx, kCap);
  TrackCounter counter{be16(bytes, 10)};
  size_t head = std::min<size_t>(count, ctx.sector_size);
  bool complete = counter.Feed(bytes, head, 14);
  if (complete && counter.length <= head) return counter.length;
  // The walk confirms that the counted chunks are there: the file is never longer than what
  // lies before the next header.
  BatchWalker walker(ctx, kCap, StopVariant::kAnyHeader);
  while (walker.Next()) {
    if (!complete) {
      const Batch& b = walker.batch();
      complete = counter.Feed(b.data, b.size, 0);
    }
    if (complete && counter.length <= walker.length()) return counter.length;
  }
  return complete ? std::min(counter.length, walker.length()) : walker.length();
}

}  // namespace korvalin::filetype

// MPEG transport streams: 188-byte packets that each start with 47. The test wants packet
// starts on the 188-byte grid of the sector and of the 4 KiB that begin there. After a call that
// carved nothing or carved a stream (the context's ts flag), a sector that merely continues the
// packets of the sector before it, or that lies inside a stream already carved, is not a new
// stream. The length follows the packet grid from the first byte until a packet start is
// missing, and ends before the next header.
#include <algorithm>
#include <cstdint>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint8_t kSync = 0x47;
constexpr size_t kPacket = 188;
constexpr size_t kProbeWindow = 4096;
constexpr size_t kProbePackets = 22;  // packet starts 0, 188, ..., 3948

TypeCode TestTransportStream(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (count < kPacket || p[0] != kSync || (p[1] | p[2] | p[3]) == 0) return TypeCode::kNoMatch;
  for (size_t at = 0; at < count; at += kPacket) {
    if (p[at] != kSync) return TypeCode::kNoMatch;
  }
  const uint32_t ss = ctx.sector_size;
  uint8_t* probe = ctx.probe_buffer();
  uint32_t sectors = static_cast<uint32_t>(std::max<size_t>(1, (kProbeWindow + ss - 1) / ss));
  if (probe == nullptr || size_t{sectors} * ss > CarvingContext::kProbeBytes ||
      !ctx.ReadSectors(ctx.current_sector, sectors, probe)) {
    return TypeCode::kNoMatch;
  }
  for (size_t i = 0; i < kProbePackets; ++i) {
    if (probe[i * kPacket] != kSync) return TypeCode::kNoMatch;
  }
  if (!ctx.ts_flag) return TypeCode::kTs;
  // Does the sector before continue into this one? (The first sector of a device has none.)
  if (ctx.current_sector > 0) {
    if (!ctx.ReadSectors(ctx.current_sector - 1, 1, probe)) return TypeCode::kNoMatch;
    for (size_t j = 1; j <= ss / kPacket; ++j) {
      if (probe[ss - kPacket * j] == kSync) return TypeCode::kNoMatch;
    }
  }
  if (ctx.ts_ranges.Contains(ctx.start_sector)) return TypeCode::kNoMatch;
  return TypeCode::kTs;
}

}  // namespace

const HeaderTest kTransportStreamHeader{TestTransportStream, {1, {kSync}}};

uint64_t MeasurePacketGrid(CarvingContext& ctx, size_t packet, size_t sync, uint64_t cap) {
  uint64_t at = 0;
  bool stopped = false;
  {
    FileBytes file(ctx, cap);
    for (;;) {
      const uint8_t* p = file.Peek(at, packet);
      if (p == nullptr || p[sync] != kSync) break;
      at += packet;
    }
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(at, ctx.sector_size);
  // Nothing marks a stream's last packet: the grid may go on into the packets of an older
  // stream, but never over the next file's header.
  return std::max<uint64_t>(CutAtNextHeader(ctx, at), ctx.sector_size);
}

uint64_t MeasureTransportStream(CarvingContext& ctx, const uint8_t*, size_t) {
  const uint32_t ss = ctx.sector_size;
  const uint64_t length = MeasurePacketGrid(ctx, kPacket, 0, 64 * kGiB);
  ctx.ts_ranges.Add(ctx.start_sector, ctx.start_sector + (length + ss - 1) / ss - 1);
  return length;
}

}  // namespace korvalin::filetype

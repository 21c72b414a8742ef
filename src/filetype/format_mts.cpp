// MTS (AVCHD, Blu-ray) streams. Two forms are recognised: a program association section at the
// start of the sector, and the 192-byte packets of an M2TS file (a 4-byte arrival time, then a
// transport packet starting with 47), whose grid must hold for 20 packets.
//
// The header right after a carved MTS file is not taken (the context's mts flag), so that one
// recording is not split at its next association section. A stream of 192-byte packets ends
// after its last packet on the grid, or before the next header; the other form runs to the
// next header.
#include <algorithm>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 6 * kGiB;
constexpr size_t kPacket = 192;
constexpr size_t kSync = 4;  // offset of the 47 in a packet
constexpr uint32_t kPacketsToCheck = 20;

bool StartsPacketGrid(const uint8_t* p, size_t count) {
  if (count < 2 * kPacket || (p[0] & 0xC0) != 0) return false;  // copy-permission bits clear
  for (size_t at = kSync; at < count; at += kPacket) {
    if (p[at] != 0x47) return false;
  }
  return true;
}

TypeCode TestMts(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (ctx.mts_flag) return TypeCode::kNoMatch;
  if (At(p, count, 0, "\x00\x00\xB0\x11\x00\x00\xC1\x00")) return TypeCode::kMts;
  if (!StartsPacketGrid(p, count)) return TypeCode::kNoMatch;
  // The grid must go on past the sector.
  const uint32_t ss = ctx.sector_size;
  const uint32_t sectors = static_cast<uint32_t>((kPacket * kPacketsToCheck + ss - 1) / ss);
  uint8_t* buf = ctx.probe_buffer();
  if (buf == nullptr || size_t{sectors} * ss > CarvingContext::kProbeBytes ||
      ctx.current_sector + sectors > ctx.source.sector_count ||
      !ctx.ReadSectors(ctx.current_sector, sectors, buf)) {
    return TypeCode::kNoMatch;
  }
  for (uint32_t i = 0; i < kPacketsToCheck; ++i) {
    if (buf[i * kPacket + kSync] != 0x47) return TypeCode::kNoMatch;
  }
  return TypeCode::kMts;
}

}  // namespace

const HeaderTest kMtsHeader{TestMts, {0, {}}};

uint64_t MeasureMts(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  if (StartsPacketGrid(bytes, count)) return MeasurePacketGrid(ctx, kPacket, kSync, kCap);
  return MeasureToNextHeader(ctx, kCap);
}

}  // namespace korvalin::filetype

/*
 * Measures how far a carved file runs past its header sector by reading the sectors after it and
 * stopping before the first one that another header or file-system metadata claims. BatchWalker
 * pulls batches through the context's batch buffer, reports progress, and hands each batch to
 * NextHeaderStop, which advances ctx.current_sector one sector at a time as it identifies them.
 * BatchWalk lets a rule test each batch for its own end before the walk continues. CutAtNextHeader
 * runs the same stop test over a span whose end is already known. The padded-end searches find a
 * marker whose sector is zero-filled after it.
 */
#include "filetype/length_walk.h"

#include <algorithm>

#include "filetype/format_support.h"
#include "filetype/identify.h"

namespace korvalin::filetype {

// True when the bytes from `end` up to the next sector boundary are all zero, or when `end`
// already sits on a boundary or no sector size is given. Example: sector size 512 and end 1000
// check bytes 1000 to 1023; if only 1010 bytes are held, the check stops at 1010.
bool EndsPadded(const uint8_t* p, size_t count, size_t end, uint32_t sector_size) {
  if (sector_size == 0 || end % sector_size == 0) return true;
  size_t boundary = std::min<size_t>((end / sector_size + 1) * sector_size, count);
  for (size_t i = end; i < boundary; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Tries each match of `marker` from `from` onward and moves one byte past a match whose end is not
// zero-padded, so overlapping matches are tried too; the result is the offset just after the first
// accepted match.
size_t FindPaddedEnd(const uint8_t* p, size_t count, std::string_view marker, uint32_t sector_size,
                     size_t from) {
  for (;;) {
    size_t at = FindForward(p, count, marker, from);
    if (at == kNotFound) return kNotFound;
    size_t end = at + marker.size();
    if (EndsPadded(p, count, end, sector_size)) return end;
    from = at + 1;
  }
}

// The same search from the back, giving the end of the last match whose end is zero-padded.
size_t FindLastPaddedEnd(const uint8_t* p, size_t count, std::string_view marker,
                         uint32_t sector_size) {
  std::string_view hay(reinterpret_cast<const char*>(p), count);
  size_t from = std::string_view::npos;
  for (;;) {
    size_t at = hay.rfind(marker, from);
    if (at == std::string_view::npos) return kNotFound;
    size_t end = at + marker.size();
    if (EndsPadded(p, count, end, sector_size)) return end;
    // Without this stop, at - 1 would wrap to npos, which rfind takes as "search the whole
    // string", and the loop would start over without end.
    if (at == 0) return kNotFound;
    from = at - 1;
  }
}

bool NextHeaderStop(CarvingContext& ctx, const uint8_t* batch, uint32_t sectors, uint64_t* length,
                    StopVariant variant) {
  const uint32_t ss = ctx.sector_size;
  for (uint32_t i = 0; i < sectors; ++i) {
    // Advanced before the test, so there is one step per sector examined, including the sector
    // that stops the walk.
    ctx.current_sector += 1;
    const uint8_t* sector = batch + size_t{i} * ss;
    // Text rows are left out because written text is too weak a sign to end another file.
    TypeCode code = IdentifyHeader(ctx, sector, ss, nullptr, /*with_text=*/false);
    bool claimed = code != TypeCode::kNoMatch &&
                   !(variant == StopVariant::kIgnoreMpeg && code == TypeCode::kMpeg) &&
                   !(variant == StopVariant::kIgnoreMpegAudio &&
                     (code == TypeCode::kMp3 || code == TypeCode::kMp2));
    if (claimed || IsFileSystemStructure(ctx, sector, ss)) {
      *length += uint64_t{i} * ss;
      return true;
    }
  }
  return false;
}

BatchWalker::BatchWalker(CarvingContext& ctx, uint64_t cap, StopVariant variant)
    : ctx_(ctx), variant_(variant), length_(ctx.sector_size) {
  uint64_t cap_sectors = ctx.sector_size == 0 ? 0 : cap / ctx.sector_size;
  // The header sector counts towards the cap.
  limit_sectors_ = cap_sectors > 0 ? cap_sectors - 1 : 0;
}

bool BatchWalker::Next() {
  // Each end is sticky: a stop, a short read or an earlier end makes every later call return false
  // without reading.
  if (over_ || batch_.stopped || cut_short_) {
    over_ = true;
    return false;
  }
  const uint32_t ss = ctx_.sector_size;
  uint8_t* buffer = ctx_.batch_buffer();
  uint64_t next_lba = ctx_.start_sector + 1 + read_sectors_;
  // Written as a clamp, so reading up to or past the limit gives 0 rather than an unsigned wrap.
  uint64_t allowed = limit_sectors_ - std::min(limit_sectors_, read_sectors_);
  // Near the end of the source the batch is cut short rather than asked past the end, where the
  // whole read would be refused and the file's last sectors lost.
  uint64_t available =
      ctx_.source.sector_count > next_lba ? ctx_.source.sector_count - next_lba : 0;
  // With 512-byte sectors a 64 KiB batch is 128 sectors; it is fewer when the cap or the source's
  // end is nearer.
  uint64_t n = std::min<uint64_t>({ss == 0 ? 0 : kBatchBytes / ss, allowed, available});
  // A batch cut short by a bad sector still counts; the walk ends at that sector.
  if (n > 0 && buffer != nullptr) {
    const uint32_t got = ctx_.ReadSectorsUpTo(next_lba, static_cast<uint32_t>(n), buffer);
    cut_short_ = got < n;
    n = got;
  }
  if (n == 0 || buffer == nullptr) {
    over_ = true;
    return false;
  }
  read_sectors_ += n;

  if (ctx_.progress != nullptr) {
    uint64_t position = ctx_.sectors_done + read_sectors_;
    int percent = 10;
    if (ctx_.total_sectors != 0)
      percent = static_cast<int>(10 + position * 100 / ctx_.total_sectors);
    int answer = ctx_.progress(ctx_.progress_user, percent, ctx_.share, ctx_.seconds_left, position,
                               ctx_.total_sectors, ctx_.found_count, 0);
    // A nonzero answer is kept in ctx.callback_result for the caller and ends the walk.
    if (answer != 0) {
      ctx_.callback_result = answer;
      over_ = true;
      return false;
    }
  }

  uint64_t before = length_;
  uint64_t stop_length = length_;
  // The test works on a copy so that `before` still marks the batch's start when the file's share
  // of the batch is worked out.
  bool stopped = NextHeaderStop(ctx_, buffer, static_cast<uint32_t>(n), &stop_length, variant_);
  batch_.data = buffer;
  batch_.read = static_cast<size_t>(n * ss);
  batch_.offset = before;
  batch_.stopped = stopped;
  if (stopped) {
    // A rule's own end test only looks at what belongs to this file: whatever follows the stop
    // point is the next file's.
    batch_.size = static_cast<size_t>(stop_length - before);
    length_ = stop_length;
  } else {
    batch_.size = batch_.read;
    length_ += batch_.read;
  }
  return true;
}

uint64_t MeasureToNextHeader(CarvingContext& ctx, uint64_t cap) {
  // There is no end test of its own, so the length is the header sector plus every batch up to the
  // stop, the cap or the source's end.
  return BatchWalk(ctx, cap, StopVariant::kAnyHeader,
                   [](const Batch&) -> std::optional<uint64_t> { return std::nullopt; });
}

uint64_t CutAtNextHeader(CarvingContext& ctx, uint64_t end, StopVariant variant, uint64_t from) {
  const uint32_t ss = ctx.sector_size;
  uint8_t* buffer = ctx.batch_buffer();
  // When end is at most one sector, nothing follows the header sector and there is nothing to cut.
  if (ss == 0 || buffer == nullptr || end <= ss) return end;
  // The sectors that start at or after `from` and before `end`, after the header sector.
  uint64_t first = std::max<uint64_t>(1, (from + ss - 1) / ss);
  // Example with 512-byte sectors: from 1000 gives first sector 2, and end 5000 gives 10, so the
  // sector holding bytes 4608 to 5119 is the last one tested; from 0 still starts at sector 1,
  // past the header.
  const uint64_t last = (end + ss - 1) / ss;  // one past
  // The number of sectors from the file's start to the source's end, so reads stay inside the
  // source.
  const uint64_t source_last =
      ctx.source.sector_count > ctx.start_sector ? ctx.source.sector_count - ctx.start_sector : 0;
  while (first < std::min(last, source_last)) {
    const uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>({kBatchBytes / ss, last - first, source_last - first}));
    const uint32_t got = ctx.ReadSectorsUpTo(ctx.start_sector + first, n, buffer);
    if (got == 0) break;
    // Set one sector early because NextHeaderStop advances it before each test.
    ctx.current_sector = ctx.start_sector + first - 1;
    // Lengths count from the file's start, so a stop at batch index i gives (first + i) × sector
    // size.
    uint64_t length = first * ss;
    if (NextHeaderStop(ctx, buffer, got, &length, variant)) return std::min(end, length);
    first += got;
    // The sectors after a short read are not tried.
    if (got < n) break;
  }
  return end;
}

}  // namespace korvalin::filetype

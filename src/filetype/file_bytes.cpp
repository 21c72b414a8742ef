#include "filetype/file_bytes.h"

#include <algorithm>

namespace korvalin::filetype {

FileBytes::FileBytes(CarvingContext& ctx, uint64_t limit) : ctx_(ctx) {
  uint64_t sectors =
      ctx.source.sector_count > ctx.start_sector ? ctx.source.sector_count - ctx.start_sector : 0;
  available_ = std::min(limit, sectors * ctx.sector_size);
}

bool FileBytes::Fill(uint64_t offset) {
  const uint32_t ss = ctx_.sector_size;
  uint8_t* buffer = ctx_.batch_buffer();
  if (buffer == nullptr || ss == 0) return false;
  // Keep the progress display alive on long sequential walks, and let the user stop them.
  if (ctx_.progress != nullptr && (++refills_ & 15) == 0) {
    uint64_t position = ctx_.sectors_done + offset / ss;
    int percent = ctx_.total_sectors != 0
                      ? static_cast<int>(10 + position * 100 / ctx_.total_sectors)
                      : 10;
    int answer = ctx_.progress(ctx_.progress_user, percent, ctx_.share, ctx_.seconds_left,
                               position, ctx_.total_sectors, ctx_.found_count, 0);
    if (answer != 0) {
      ctx_.callback_result = answer;
      stopped_ = true;
      return false;
    }
  }
  uint64_t first = offset / ss;
  uint64_t total = (available_ + ss - 1) / ss;
  uint64_t n = std::min<uint64_t>(kBatchBytes / ss, total - first);
  if (n == 0 || !ctx_.ReadSectors(ctx_.start_sector + first, static_cast<uint32_t>(n), buffer)) {
    return false;
  }
  window_start_ = first * ss;
  window_size_ = static_cast<size_t>(n * ss);
  return true;
}

const uint8_t* FileBytes::Peek(uint64_t offset, size_t n) {
  if (stopped_ || n > kMaxSpan || offset > available_ || n > available_ - offset) return nullptr;
  if (window_size_ == 0 || offset < window_start_ ||
      offset + n > window_start_ + window_size_) {
    if (!Fill(offset) || offset + n > window_start_ + window_size_) return nullptr;
  }
  return ctx_.batch_buffer() + (offset - window_start_);
}

}  // namespace korvalin::filetype

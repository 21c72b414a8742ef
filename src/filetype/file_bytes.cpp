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
  if (n == 0) return false;
  // Short of a bad sector the window ends before it: what lies before it can still be read.
  const uint32_t got =
      ctx_.ReadSectorsUpTo(ctx_.start_sector + first, static_cast<uint32_t>(n), buffer);
  if (got == 0) return false;
  window_start_ = first * ss;
  window_size_ = size_t{got} * ss;
  window_cut_ = got < n;
  return true;
}

const uint8_t* FileBytes::Peek(uint64_t offset, size_t n) {
  if (stopped_ || n > kMaxSpan || offset > available_ || n > available_ - offset) return nullptr;
  const bool inside = window_size_ != 0 && offset >= window_start_ &&
                      offset < window_start_ + window_size_;
  if (!inside || offset + n > window_start_ + window_size_) {
    // Bytes that run into the bad sector a window ends at cannot be had.
    if (inside && window_cut_) return nullptr;
    if (!Fill(offset) || offset + n > window_start_ + window_size_) return nullptr;
  }
  return ctx_.batch_buffer() + (offset - window_start_);
}

const uint8_t* FileBytes::PeekUpTo(uint64_t offset, size_t n, size_t* got) {
  *got = 0;
  if (stopped_ || n == 0 || n > kMaxSpan || offset >= available_) return nullptr;
  n = static_cast<size_t>(std::min<uint64_t>(n, available_ - offset));
  const bool inside = window_size_ != 0 && offset >= window_start_ &&
                      offset < window_start_ + window_size_;
  // A window that ends at a bad sector is as far as anyone gets: it is not read again.
  if (!inside || (offset + n > window_start_ + window_size_ && !window_cut_)) {
    if (!Fill(offset) || offset >= window_start_ + window_size_) return nullptr;
  }
  *got = static_cast<size_t>(std::min<uint64_t>(n, window_start_ + window_size_ - offset));
  return ctx_.batch_buffer() + (offset - window_start_);
}

}  // namespace korvalin::filetype

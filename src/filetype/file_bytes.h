// Bytes of the file being measured, at any offset from its first byte (the header sector at
// ctx.start_sector), for the rules that follow a format's own structure: box trees, page and
// frame chains, directory chains. They jump through a file with a few reads where a batch walk
// reads every sector. Reads go through a window of whole sectors held in the context's batch
// buffer, so a rule that uses FileBytes must not run a batch walk at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filetype/carving_context.h"

namespace korvalin::filetype {

class FileBytes {
 public:
  // Nothing at or past `limit` bytes from the file's start is read (the rule's cap), nor past
  // the source's last sector.
  FileBytes(CarvingContext& ctx, uint64_t limit);

  // `n` bytes at `offset`, valid until the next call; null when they do not all lie below the
  // limit and the source's end, when a read fails, or after the progress callback asked to
  // stop. `n` is at most kMaxSpan.
  const uint8_t* Peek(uint64_t offset, size_t n);
  static constexpr size_t kMaxSpan = 32 * 1024;
  // Up to `n` bytes at `offset` for rules that stream through a file: fewer when a sector that
  // cannot be read follows sooner (then `*got` says how many), null when not one can be read.
  const uint8_t* PeekUpTo(uint64_t offset, size_t n, size_t* got);

  // Bytes that can be read from the file's start: the smaller of the limit and the source.
  uint64_t available() const { return available_; }
  // True once the progress callback answered nonzero (its answer is in ctx.callback_result).
  bool stopped() const { return stopped_; }

 private:
  bool Fill(uint64_t offset);

  CarvingContext& ctx_;
  uint64_t available_;
  uint64_t window_start_ = 0;  // file offset of the window's first byte
  size_t window_size_ = 0;
  bool window_cut_ = false;  // the window ends at a sector that could not be read
  uint32_t refills_ = 0;
  bool stopped_ = false;
};

}  // namespace korvalin::filetype

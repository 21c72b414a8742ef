// The frame shared by the length rules that read the sectors after a header: they read 64 KiB
// batches, keep the scan's progress display alive, end the file before the next sector that
// starts another known file or is file-system metadata, and apply their own end test to each
// batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "filetype/carving_context.h"

namespace korvalin::filetype {

enum class StopVariant {
  kAnyHeader,   // every claimed sector ends the file
  kIgnoreMpeg,  // another MPEG header does not end an MPEG file
  kIgnoreMpegAudio,  // nor does a frame of MPEG audio (layer I, II or III) end such a file
};

// The next-header stop test over `sectors` sectors of `batch`: moves ctx.current_sector forward
// one sector at a time; at the first sector that a signature row other than text claims or
// that is file-system metadata it adds that sector's index × sector size to `length` and
// returns true.
bool NextHeaderStop(CarvingContext& ctx, const uint8_t* batch, uint32_t sectors, uint64_t* length,
                    StopVariant variant = StopVariant::kAnyHeader);

// One batch as a rule sees it.
struct Batch {
  const uint8_t* data;  // the sectors read in this batch
  size_t size;          // bytes that belong to the file: up to the stop point when it fired
  size_t read;          // bytes read
  uint64_t offset;      // file bytes before data[0]
  bool stopped;         // the stop test fired inside this batch
};

// Reads the follow-on sectors of the file at ctx.start_sector batch by batch, no further than
// `cap` bytes in all (header sector included) and no further than the source's last sector.
class BatchWalker {
 public:
  BatchWalker(CarvingContext& ctx, uint64_t cap, StopVariant variant);
  // Reads and examines the next batch; false when the walk is over (cap, end of the source, a
  // failed read, the progress callback answering nonzero, or a stop in the previous batch).
  bool Next();
  const Batch& batch() const { return batch_; }
  // The file's length as the walk has it: the header sector, then every batch up to the stop.
  uint64_t length() const { return length_; }

 private:
  CarvingContext& ctx_;
  StopVariant variant_;
  uint64_t limit_sectors_;  // follow-on sectors the cap allows
  uint64_t read_sectors_ = 0;
  uint64_t length_;
  bool over_ = false;
  bool cut_short_ = false;  // the last batch ended at a sector that could not be read
  Batch batch_{};
};

// The batch walk with a rule's own end test: `per_batch(const Batch&)` returns the file's end
// when it finds it in that batch. Without one, the file ends where the walk ends.
template <typename PerBatch>
uint64_t BatchWalk(CarvingContext& ctx, uint64_t cap, StopVariant variant, PerBatch&& per_batch) {
  BatchWalker walker(ctx, cap, variant);
  while (walker.Next()) {
    std::optional<uint64_t> end = per_batch(walker.batch());
    if (end) return *end < cap ? *end : cap;
  }
  return walker.length();
}

// The plain next-header rule.
uint64_t MeasureToNextHeader(CarvingContext& ctx, uint64_t cap);

// For a file whose own structure broke off at `end` bytes (a damaged or cut file, a stream with
// nothing that marks its last packet, units taken by their headers alone): the offset of the
// first sector that starts at or after `from` bytes, after the header sector and before `end`,
// that another known file or file-system metadata starts; `end` when none does. What the
// structure ran over must not hide the next file. Reads through the batch buffer.
uint64_t CutAtNextHeader(CarvingContext& ctx, uint64_t end,
                         StopVariant variant = StopVariant::kAnyHeader, uint64_t from = 0);

}  // namespace korvalin::filetype

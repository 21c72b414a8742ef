// The state that the carving engine sets before it asks about a sector, and that header tests
// and length rules read: where follow-on sectors come from, which sector is being looked at,
// the scan's progress values and callback, two flags carried from one call to the next, the
// ranges of transport streams already carved, and the shared read buffers.
//
// A scan uses one context, from one thread. The combined deep engine uses the process-wide one
// (SharedCarvingContext); tests and the identify command may use their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/file_recovery_parse.h"
#include "filetype/sector_source.h"

namespace korvalin::filetype {

// Follow-on sectors are read in batches of this many bytes.
inline constexpr size_t kBatchBytes = 65536;

// Sector ranges (first and last sector, inclusive) of transport streams already carved in this
// scan, so that a stream is not reported again from one of its own later sectors.
class TsRangeList {
 public:
  struct Range {
    uint64_t first;
    uint64_t last;
  };
  void Clear() { ranges_.clear(); }
  void Add(uint64_t first, uint64_t last) { ranges_.push_back({first, last}); }
  bool Contains(uint64_t sector) const;
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

// The FAT directory-sector test, supplied by whoever links the FAT layer (this folder cannot
// depend on it): true when `bytes` look like a run of directory entries.
using DirectorySectorTest = bool (*)(const uint8_t* bytes, size_t length);

class CarvingContext {
 public:
  CarvingContext() = default;
  CarvingContext(const CarvingContext&) = delete;
  CarvingContext& operator=(const CarvingContext&) = delete;

  // Allocates the batch and probe buffers once; false when memory is short. The entry points
  // call this themselves; the combined deep engine may call it up front.
  bool AllocateBuffers();
  void ReleaseBuffers();
  // 64 KiB for length rules; null before AllocateBuffers.
  uint8_t* batch_buffer() const { return batch_.get(); }
  // Scratch for header tests that read further sectors. It is separate from the batch buffer
  // because those tests also run from inside a length rule, over a batch.
  uint8_t* probe_buffer() const { return probe_.get(); }
  static constexpr size_t kProbeBytes = kBatchBytes + 64;

  // Reads sectors from `source` in `sector_size` units; false unless all of them arrived.
  bool ReadSectors(uint64_t first_lba, uint32_t count, uint8_t* out) const;
  // Reads the sectors for a length rule on a disk that may fail: a sector that cannot be read
  // is measured as zeros, as its copy will hold them, so that one bad sector does not cut a file
  // short; past kMaxUnreadableInFile of them in one file the read ends before the next, and
  // the count of sectors delivered says where. A file that lies near a bad sector is measured
  // whole either way.
  uint32_t ReadSectorsUpTo(uint64_t first_lba, uint32_t count, uint8_t* out);
  static constexpr uint32_t kMaxUnreadableInFile = 16;

  uint32_t sector_size = 512;
  SectorSource source;
  // Sector of the header being measured, and the sector a test is looking at (the stop test of
  // the length rules moves it forward one sector at a time).
  uint64_t start_sector = 0;
  uint64_t current_sector = 0;

  // The surrounding scan's progress, passed through to the callback from inside length rules.
  uint64_t sectors_done = 0;
  uint64_t total_sectors = 0;
  int32_t seconds_left = -1;
  uint64_t found_count = 0;
  core::ScanProgressFn progress = nullptr;
  void* progress_user = nullptr;
  int32_t share = 0;
  // The last nonzero answer of `progress` during a length rule (reset before each rule).
  int32_t callback_result = 0;
  // Sectors of the file being measured that could not be read (reset before each rule).
  uint32_t unreadable_in_file = 0;
  // Set by a rule that checks its file's content (a picture decoded, its checksums summed)
  // and found it broken: the file is cut, overwritten in part or not of its type after all.
  // Reset before each rule.
  bool damaged = false;

  // Set after an identification that carved nothing or carved a transport stream; a set flag
  // makes the transport-stream test look for a stream that merely continues.
  bool ts_flag = false;
  // Set by a carving engine that decodes pictures on a thread of its own: a JPEG rule then
  // leaves the decoding to it and puts the picture's length in `decode_later` (0: nothing to
  // decode; reset before each rule).
  bool defer_decoding = false;
  uint64_t decode_later = 0;

  // Set by the carving engine for sectors inside a file it has already carved: no text is
  // carved there (the strings of a document are the document's), nor measured.
  bool inside_carved_file = false;

  // Set after an identification that carved an MTS file; the next MTS header is then not taken.
  bool mts_flag = false;

  DirectorySectorTest directory_sector_test = nullptr;
  TsRangeList ts_ranges;

 private:
  std::unique_ptr<uint8_t[]> batch_;
  std::unique_ptr<uint8_t[]> probe_;
};

// The context of the process's carving scan (one at a time).
CarvingContext& SharedCarvingContext();

}  // namespace korvalin::filetype

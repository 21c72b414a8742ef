// Compressed NTFS data streams. A compressed stream is cut into compression units of
// 2^n clusters. A unit whose clusters are all on the disk holds its bytes as they are; a unit
// with some clusters on the disk followed by sparse ones holds its bytes LZNT1-compressed in
// those clusters; a unit that is all sparse reads as zeros.
//
// LZNT1 data are a sequence of chunks, each worth 4096 bytes of output. A chunk starts with a
// 16-bit header: the low 12 bits are the chunk's data size minus one, bit 15 says whether the
// data are compressed (otherwise they are copied as they are); a header of 0 ends the data.
// Compressed chunk data are groups of a flag byte and up to 8 tokens, bit 0 first: a clear bit
// is a literal byte, a set bit a 16-bit back-reference into the chunk's output, whose split
// between offset and length bits widens the offset as the output grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/copy_out.h"
#include "ntfs/volume.h"

namespace korvalin::ntfs {

// Output bytes of one LZNT1 chunk.
inline constexpr size_t kLznt1ChunkBytes = 4096;

// Decompresses `in` into `out` (`out_size` bytes). Chunk k writes from byte k × 4096; what no
// chunk writes is zero. Decoding stops at a zero header, when fewer than two input bytes are
// left, or when the output is full. kOk with `produced` = the end of the last chunk's bytes;
// kErrFileCorrupt when a chunk claims more data than the input holds, a back-reference reaches
// before the chunk's start or past its end, a token is cut off, or a chunk would write past
// `out_size`.
int DecompressLznt1(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                    size_t* produced);

// A compressed non-resident stream of `volume`, one compression unit per piece. Bytes past the
// initialized size read as zeros. A unit whose run layout or compressed data are damaged ends
// the copy with kErrFileCorrupt; a run outside the volume with kErrInvalidParameter.
class CompressedDataSource : public core::FileDataSource {
 public:
  // kOk and the source, or kErrFileCorrupt when the stream's compression method or unit size
  // is not one this reader knows, kErrInvalidParameter when clusters are not whole sectors.
  static int Open(NtfsVolume& volume, FileData data, std::unique_ptr<core::FileDataSource>* out);

  size_t PieceSize() const override { return unit_bytes_; }
  int ReadPiece(uint8_t* buffer, size_t* got) override;

 private:
  CompressedDataSource(NtfsVolume& volume, FileData data, uint64_t unit_clusters);
  // Reads `count` clusters from `lcn` into `out`, at most 64 KiB per device read.
  int ReadClusters(uint64_t lcn, uint64_t count, uint8_t* out);

  struct Segment {
    bool sparse;
    uint64_t lcn;
    uint64_t clusters;
  };

  NtfsVolume& volume_;
  FileData data_;
  uint64_t unit_clusters_;
  size_t unit_bytes_;
  uint64_t unit_start_ = 0;  // stream offset of the next unit
  size_t run_index_ = 0;     // run holding the next unit's first cluster
  uint64_t in_run_ = 0;      // clusters of that run already taken
  std::vector<Segment> segments_;
  std::vector<uint8_t> packed_;  // the on-disk clusters of a compressed unit
};

}  // namespace korvalin::ntfs

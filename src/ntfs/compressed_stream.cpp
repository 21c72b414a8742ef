#include "ntfs/compressed_stream.h"

#include <algorithm>
#include <cstring>

#include "disk/sector_device.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

namespace {

constexpr uint16_t kChunkCompressed = 0x8000;
constexpr uint16_t kChunkSizeMask = 0x0FFF;
// Units larger than this are taken for a damaged header (the usual unit is 16 clusters).
constexpr uint64_t kMaxUnitBytes = uint64_t{1} << 20;
constexpr uint8_t kMaxUnitShift = 16;

// One compressed chunk: `in` (`in_size` bytes) into `out`, which has room for `room` bytes.
int DecodeChunk(const uint8_t* in, size_t in_size, uint8_t* out, size_t room, size_t* written) {
  size_t ip = 0;
  size_t pos = 0;
  while (ip < in_size) {
    const uint8_t flags = in[ip++];
    for (int bit = 0; bit < 8 && ip < in_size; ++bit) {
      if ((flags & (1u << bit)) == 0) {
        if (pos >= room) return kErrFileCorrupt;
        out[pos++] = in[ip++];
        continue;
      }
      if (in_size - ip < 2) return kErrFileCorrupt;
      const uint16_t token = static_cast<uint16_t>(in[ip] | (in[ip + 1] << 8));
      ip += 2;
      if (pos == 0) return kErrFileCorrupt;
      // The offset gets as many bits as it takes to reach the chunk's start from here (at
      // least 4); the length gets the rest.
      unsigned length_bits = 12;
      for (size_t span = pos - 1; span >= 0x10; span >>= 1) --length_bits;
      const size_t offset = (token >> length_bits) + 1;
      const size_t length = (token & ((1u << length_bits) - 1)) + 3;
      if (offset > pos || length > room - pos) return kErrFileCorrupt;
      // Byte by byte: a reference may overlap the bytes it produces.
      for (size_t i = 0; i < length; ++i, ++pos) out[pos] = out[pos - offset];
    }
  }
  *written = pos;
  return kOk;
}

}  // namespace

int DecompressLznt1(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                    size_t* produced) {
  std::memset(out, 0, out_size);
  *produced = 0;
  size_t ip = 0;
  size_t chunk_start = 0;  // output offset of the current chunk
  while (in_size - ip >= 2 && chunk_start < out_size) {
    const uint16_t header = static_cast<uint16_t>(in[ip] | (in[ip + 1] << 8));
    if (header == 0) break;
    ip += 2;
    const size_t data_size = static_cast<size_t>(header & kChunkSizeMask) + 1;
    if (data_size > in_size - ip) return kErrFileCorrupt;
    const uint8_t* data = in + ip;
    ip += data_size;
    const size_t room = std::min(kLznt1ChunkBytes, out_size - chunk_start);
    size_t written = 0;
    if (header & kChunkCompressed) {
      int rc = DecodeChunk(data, data_size, out + chunk_start, room, &written);
      if (rc != kOk) return rc;
    } else {
      if (data_size > room) return kErrFileCorrupt;
      std::memcpy(out + chunk_start, data, data_size);
      written = data_size;
    }
    *produced = chunk_start + written;
    chunk_start += kLznt1ChunkBytes;
  }
  return kOk;
}

int CompressedDataSource::Open(NtfsVolume& volume, FileData data,
                               std::unique_ptr<core::FileDataSource>* out) {
  if ((data.flags & kAttrFlagCompressionMask) != kAttrFlagCompressedLznt1) return kErrFileCorrupt;
  const uint32_t device_sector = volume.device().sector_size;
  if (device_sector == 0 || volume.cluster_size() % device_sector != 0) {
    return kErrInvalidParameter;
  }
  if (data.compression_unit == 0 || data.compression_unit > kMaxUnitShift) {
    return kErrFileCorrupt;
  }
  const uint64_t unit_clusters = uint64_t{1} << data.compression_unit;
  if (unit_clusters * volume.cluster_size() > kMaxUnitBytes) return kErrFileCorrupt;
  out->reset(new CompressedDataSource(volume, std::move(data), unit_clusters));
  return kOk;
}

CompressedDataSource::CompressedDataSource(NtfsVolume& volume, FileData data,
                                           uint64_t unit_clusters)
    : volume_(volume),
      data_(std::move(data)),
      unit_clusters_(unit_clusters),
      unit_bytes_(static_cast<size_t>(unit_clusters * volume.cluster_size())) {}

int CompressedDataSource::ReadClusters(uint64_t lcn, uint64_t count, uint8_t* out) {
  const uint64_t total = volume_.total_clusters();
  if (lcn > total || count > total - lcn) return kErrInvalidParameter;
  disk::SectorDevice& device = volume_.device();
  const uint32_t sector_size = device.sector_size;
  const uint64_t per_cluster = volume_.cluster_size() / sector_size;
  const uint64_t per_read = std::max<uint64_t>(1, disk::kChunkSize / sector_size);
  uint64_t sector = volume_.start_sector() + lcn * per_cluster;
  uint64_t left = count * per_cluster;
  while (left > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min(left, per_read));
    uint32_t got = 0;
    int rc = disk::ReadSectors(n, device, out, sector, sector_size, &got);
    if (rc != kOk) return rc;
    if (got != n) return kErrReadFault;
    out += size_t{n} * sector_size;
    sector += n;
    left -= n;
  }
  return kOk;
}

int CompressedDataSource::ReadPiece(uint8_t* buffer, size_t* got) {
  *got = 0;
  if (unit_start_ >= data_.size) return kErrReadFault;
  const uint32_t cluster_size = volume_.cluster_size();

  // The clusters of this unit, in stream order.
  segments_.clear();
  uint64_t covered = 0, real = 0;
  bool sparse_seen = false, real_after_sparse = false;
  while (covered < unit_clusters_ && run_index_ < data_.runs.size()) {
    const DataRun& r = data_.runs[run_index_];
    const uint64_t n = std::min(r.length - in_run_, unit_clusters_ - covered);
    segments_.push_back({r.sparse, r.sparse ? 0 : r.lcn + in_run_, n});
    if (r.sparse) {
      sparse_seen = true;
    } else {
      real += n;
      real_after_sparse = real_after_sparse || sparse_seen;
    }
    covered += n;
    in_run_ += n;
    if (in_run_ == r.length) {
      ++run_index_;
      in_run_ = 0;
    }
  }
  // The run list ends before the stream does: the rest of its bytes are nowhere.
  if (covered == 0) return kErrFileCorrupt;

  std::memset(buffer, 0, unit_bytes_);
  const uint64_t unit_start = unit_start_;
  if (real > 0 && unit_start < data_.initialized_size) {
    if (!sparse_seen) {
      // Stored as it is. A unit cut short by the end of the run list must still reach the end
      // of the stream.
      if (covered < unit_clusters_ && unit_start + covered * cluster_size < data_.size) {
        return kErrFileCorrupt;
      }
      uint8_t* at = buffer;
      for (const Segment& s : segments_) {
        int rc = ReadClusters(s.lcn, s.clusters, at);
        if (rc != kOk) return rc;
        at += s.clusters * cluster_size;
      }
    } else {
      // Compressed: its clusters come first, the sparse rest marks the unit as compressed.
      if (real_after_sparse) return kErrFileCorrupt;
      packed_.resize(static_cast<size_t>(real * cluster_size));
      uint8_t* at = packed_.data();
      for (const Segment& s : segments_) {
        if (s.sparse) break;
        int rc = ReadClusters(s.lcn, s.clusters, at);
        if (rc != kOk) return rc;
        at += s.clusters * cluster_size;
      }
      size_t produced = 0;
      int rc = DecompressLznt1(packed_.data(), packed_.size(), buffer, unit_bytes_, &produced);
      if (rc != kOk) return rc;
    }
    // Bytes past the initialized size were never written: they read as zeros.
    if (data_.initialized_size - unit_start < unit_bytes_) {
      const size_t keep = static_cast<size_t>(data_.initialized_size - unit_start);
      std::memset(buffer + keep, 0, unit_bytes_ - keep);
    }
  }
  unit_start_ = unit_start_ > UINT64_MAX - unit_bytes_ ? UINT64_MAX : unit_start_ + unit_bytes_;
  *got = unit_bytes_;
  return kOk;
}

}  // namespace korvalin::ntfs

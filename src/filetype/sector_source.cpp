/*
 * Every sector read goes through a SectorSource, a context pointer paired with a plain read
 * function; Read checks the range and then forwards the call. DeviceSource binds the source to an
 * open disk device. MemorySectors serves a byte span and zero-fills reads past its end.
 */
#include "filetype/sector_source.h"

#include <algorithm>
#include <cstring>

#include "platform/error_codes.h"

namespace korvalin::filetype {

int SectorSource::Read(uint64_t first_lba, uint32_t count, uint32_t sector_size, uint8_t* out,
                       uint32_t* sectors_read) const {
  *sectors_read = 0;
  if (read == nullptr || sector_size == 0) return kErrInvalidParameter;
  // first_lba is bounded before the subtraction, so comparing against sector_count - first_lba
  // cannot overflow the way first_lba + count could; an empty read then succeeds without calling
  // the read function.
  if (first_lba > sector_count || count > sector_count - first_lba) return kErrInvalidParameter;
  if (count == 0) return kOk;
  return read(context, first_lba, count, sector_size, out, sectors_read);
}

namespace {

int ReadDevice(void* context, uint64_t first_lba, uint32_t count, uint32_t sector_size,
               uint8_t* out, uint32_t* sectors_read) {
  return disk::ReadSectors(count, *static_cast<disk::SectorDevice*>(context), out, first_lba,
                           sector_size, sectors_read);
}

}  // namespace

SectorSource DeviceSource(disk::SectorDevice& device) {
  SectorSource s;
  s.context = &device;
  s.read = ReadDevice;
  s.sector_count = device.sector_count;
  return s;
}

// A sector size of 0 becomes 512, so source() never divides by zero.
MemorySectors::MemorySectors(std::span<const uint8_t> bytes, uint32_t sector_size)
    : bytes_(bytes), sector_size_(sector_size == 0 ? 512 : sector_size) {}

SectorSource MemorySectors::source() {
  SectorSource s;
  s.context = this;
  s.read = ReadThunk;
  // Rounded up: 1000 bytes in 512-byte sectors make 2 sectors.
  s.sector_count = (bytes_.size() + sector_size_ - 1) / sector_size_;
  return s;
}

int MemorySectors::ReadThunk(void* context, uint64_t first_lba, uint32_t count,
                             uint32_t sector_size, uint8_t* out, uint32_t* sectors_read) {
  auto* self = static_cast<MemorySectors*>(context);
  uint64_t begin = first_lba * sector_size;
  uint64_t want = uint64_t{count} * sector_size;
  // Reading sector 1 of those 1000 bytes copies 488 bytes and zeroes the last 24. A read wholly
  // past the end is all zeros, and every read reports all its sectors and success.
  uint64_t have = begin < self->bytes_.size() ? self->bytes_.size() - begin : 0;
  uint64_t copy = std::min(want, have);
  if (copy > 0) std::memcpy(out, self->bytes_.data() + begin, copy);
  std::memset(out + copy, 0, want - copy);
  *sectors_read = count;
  return kOk;
}

}  // namespace korvalin::filetype

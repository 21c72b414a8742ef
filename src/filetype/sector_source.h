// Where detectors and length rules read the sectors that follow the one they were handed: an
// open disk or image, or bytes in memory (the identify command and the tests). A read goes
// through one function pointer; nothing here is called per scanned sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "disk/sector_device.h"

namespace korvalin::filetype {

struct SectorSource {
  // Reads `count` sectors of `sector_size` bytes from `first_lba` into `out`. Returns 0 when all
  // arrived, else an error code with the sectors that did arrive in `sectors_read`.
  using ReadFn = int (*)(void* context, uint64_t first_lba, uint32_t count, uint32_t sector_size,
                         uint8_t* out, uint32_t* sectors_read);

  void* context = nullptr;
  ReadFn read = nullptr;
  // Sectors that can be read; reads are kept below this.
  uint64_t sector_count = 0;

  int Read(uint64_t first_lba, uint32_t count, uint32_t sector_size, uint8_t* out,
           uint32_t* sectors_read) const;
};

// Reads through disk::ReadSectors. The device must outlive every use of the source.
SectorSource DeviceSource(disk::SectorDevice& device);

// Sectors over bytes in memory; a last partial sector reads as if padded with zeros. The bytes
// must outlive the source.
class MemorySectors {
 public:
  MemorySectors(std::span<const uint8_t> bytes, uint32_t sector_size);
  SectorSource source();

 private:
  static int ReadThunk(void* context, uint64_t first_lba, uint32_t count, uint32_t sector_size,
                       uint8_t* out, uint32_t* sectors_read);
  std::span<const uint8_t> bytes_;
  uint32_t sector_size_;
};

}  // namespace korvalin::filetype

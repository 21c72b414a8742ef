// Reads the next chunk of a scan on a second thread while the current one is examined, so that
// a disk is read at its own speed rather than in turns with the examining. The scan asks for
// each chunk by position; a chunk that was read ahead for that position is handed over, any
// other is read there and then (after a carved file the scan jumps past the chunk that was
// guessed).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "disk/sector_device.h"

namespace korvalin::combined {

class ReadAhead {
 public:
  // Reads through a handle of its own on `path` (a file position cannot be shared between
  // threads); the scan's `device` serves when that cannot be opened.
  ReadAhead(const std::filesystem::path& path, disk::SectorDevice& device, uint32_t sector_size,
            uint32_t max_sectors);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // `sectors` sectors at `lba` (at most max_sectors); `got` is how many arrived. The bytes stay
  // valid until the next call. Then starts reading `next_sectors` at `next_lba` (none when 0).
  const uint8_t* Read(uint64_t lba, uint32_t sectors, uint32_t* got, uint64_t next_lba,
                      uint32_t next_sectors);

 private:
  void Work();

  disk::SectorDevice& device_;
  disk::SectorDevice own_;  // the second thread's handle
  bool threaded_ = false;
  uint32_t sector_size_;
  std::vector<uint8_t> current_;
  std::vector<uint8_t> ahead_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // The read ahead: asked for, done, its position and result.
  bool asked_ = false;
  bool done_ = false;
  bool stop_ = false;
  uint64_t ahead_lba_ = 0;
  uint32_t ahead_sectors_ = 0;
  uint32_t ahead_got_ = 0;
  std::thread worker_;
};

}  // namespace korvalin::combined

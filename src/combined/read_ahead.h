// Reads the scan's sectors on a second thread while those before them are examined, so that a
// disk is read at its own speed rather than in turns with the examining. Reads go in blocks of
// 1 MiB (fewer system calls and thread hand-overs than one per chunk); the scan asks for each
// chunk by position and is served from the block that holds it, the block read ahead when it
// does, or a block read there and then (after a carved file the scan jumps ahead).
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
  // valid until the next call. When a new block was needed, starts reading the block that
  // follows it, or the one at `next_lba` when that lies elsewhere (none when `next_sectors` is
  // 0).
  const uint8_t* Read(uint64_t lba, uint32_t sectors, uint32_t* got, uint64_t next_lba,
                      uint32_t next_sectors);

 private:
  void Work();
  // Reads the block at `lba` into `buffer`: the sectors that arrived.
  uint32_t ReadBlock(disk::SectorDevice& device, uint64_t lba, uint8_t* buffer);

  disk::SectorDevice& device_;
  disk::SectorDevice own_;  // the second thread's handle
  bool threaded_ = false;
  uint32_t sector_size_;
  uint32_t block_sectors_;
  uint64_t current_lba_ = 0;
  uint32_t current_got_ = 0;  // sectors of the current block that hold data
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

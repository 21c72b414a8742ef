#include "combined/read_ahead.h"

#include <algorithm>

#include "platform/error_codes.h"

namespace korvalin::combined {

ReadAhead::ReadAhead(const std::filesystem::path& path, disk::SectorDevice& device,
                     uint32_t sector_size, uint32_t max_sectors)
    : device_(device),
      sector_size_(sector_size),
      current_(size_t{max_sectors} * sector_size),
      ahead_(size_t{max_sectors} * sector_size) {
  threaded_ = disk::OpenDevicePath(path, &own_) == kOk;
  if (threaded_) worker_ = std::thread(&ReadAhead::Work, this);
}

ReadAhead::~ReadAhead() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void ReadAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (asked_ && !done_); });
    if (stop_) return;
    const uint64_t lba = ahead_lba_;
    const uint32_t sectors = ahead_sectors_;
    lock.unlock();
    uint32_t got = 0;
    // Positioned reads: the device's handle is shared with the scan's own reads.
    disk::ReadSectors(sectors, own_, ahead_.data(), lba, sector_size_, &got);
    lock.lock();
    ahead_got_ = got;
    done_ = true;
    wake_.notify_all();
  }
}

const uint8_t* ReadAhead::Read(uint64_t lba, uint32_t sectors, uint32_t* got, uint64_t next_lba,
                               uint32_t next_sectors) {
  if (!threaded_) {
    *got = 0;
    disk::ReadSectors(sectors, device_, current_.data(), lba, sector_size_, got);
    return current_.data();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Whatever is being read ahead must be finished before either buffer changes hands.
  wake_.wait(lock, [this] { return !asked_ || done_; });
  if (asked_ && ahead_lba_ == lba && ahead_sectors_ >= sectors) {
    current_.swap(ahead_);
    *got = std::min(ahead_got_, sectors);
  } else {
    lock.unlock();
    *got = 0;
    disk::ReadSectors(sectors, device_, current_.data(), lba, sector_size_, got);
    lock.lock();
  }
  asked_ = next_sectors != 0;
  done_ = false;
  ahead_lba_ = next_lba;
  ahead_sectors_ = next_sectors;
  if (asked_) wake_.notify_all();
  return current_.data();
}

}  // namespace korvalin::combined

/*
 * Serves a scan's sector reads from blocks of at least 1 MiB held in two buffers. current_ answers
 * Read. When the second handle opened, a worker thread fills ahead_ with the block expected next.
 * The mutex guards the request fields, and Read waits for any outstanding read-ahead before it
 * swaps the buffers, so only one thread ever writes ahead_ at a time. Without that handle, every
 * read runs synchronously on the scan's device.
 */
#include "combined/read_ahead.h"

#include <algorithm>

#include "platform/error_codes.h"

namespace korvalin::combined {

namespace {

constexpr uint32_t kBlockBytes = 1024 * 1024;

}  // namespace

ReadAhead::ReadAhead(const std::filesystem::path& path, disk::SectorDevice& device,
                     uint32_t sector_size, uint32_t max_sectors)
    : device_(device),
      sector_size_(sector_size),
      block_sectors_(std::max(max_sectors, kBlockBytes / std::max<uint32_t>(1, sector_size))),
      current_(size_t{block_sectors_} * sector_size),
      ahead_(size_t{block_sectors_} * sector_size) {
  threaded_ = disk::OpenDevicePath(path, &own_) == kOk;
  if (threaded_) worker_ = std::thread(&ReadAhead::Work, this);
}

ReadAhead::~ReadAhead() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so the worker's wait predicate cannot miss it. join then lets a read in
    // progress finish before the buffers are destroyed.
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
    // The device read runs without the lock, and ahead_ belongs to this thread until done_ is set.
    lock.unlock();
    (void)sectors;
    const uint32_t got = ReadBlock(own_, lba, ahead_.data());
    lock.lock();
    ahead_got_ = got;
    done_ = true;
    wake_.notify_all();
  }
}

uint32_t ReadAhead::ReadBlock(disk::SectorDevice& device, uint64_t lba, uint8_t* buffer) {
  if (lba >= device.sector_count) return 0;
  const uint32_t sectors =
      static_cast<uint32_t>(std::min<uint64_t>(block_sectors_, device.sector_count - lba));
  uint32_t got = 0;
  // Positioned reads: the scan's device handle is shared with its own reads.
  if (disk::ReadSectors(sectors, device, buffer, lba, sector_size_, &got) != kOk) got = 0;
  return got;
}

const uint8_t* ReadAhead::Read(uint64_t lba, uint32_t sectors, uint32_t* got, uint64_t next_lba,
                               uint32_t next_sectors) {
  auto covers = [&](uint64_t at, uint32_t count) {
    // Example: at 1000 with 2048 sectors held, lba 3000 for 64 sectors reaches offset 2064 and is
    // not covered.
    return at <= lba && lba - at + sectors <= count;
  };
  if (covers(current_lba_, current_got_)) {
    *got = sectors;
    return current_.data() + (lba - current_lba_) * sector_size_;
  }
  if (!threaded_) {
    current_lba_ = lba;
    current_got_ = ReadBlock(device_, lba, current_.data());
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    // Whatever is being read ahead must be finished before either buffer changes hands.
    wake_.wait(lock, [this] { return !asked_ || done_; });
    if (asked_ && covers(ahead_lba_, ahead_got_)) {
      current_.swap(ahead_);
      current_lba_ = ahead_lba_;
      current_got_ = ahead_got_;
    } else {
      // The worker is idle here (nothing asked, or its read is done), so current_ can be filled
      // without the lock.
      lock.unlock();
      current_lba_ = lba;
      current_got_ = ReadBlock(device_, lba, current_.data());
      lock.lock();
    }
    // The block after this one, or the next run's when the scan goes on elsewhere.
    const uint64_t end = current_lba_ + block_sectors_;
    asked_ = next_sectors != 0;
    done_ = false;
    // With the block at 0 of 2048 sectors, next_lba 100 lies inside it, so the block from 2048 is
    // asked for; next_lba 9000 is asked for as given.
    ahead_lba_ = next_lba >= current_lba_ && next_lba < end ? end : next_lba;
    ahead_sectors_ = block_sectors_;
    if (asked_) wake_.notify_all();
  }
  if (lba < current_lba_ || lba - current_lba_ >= current_got_) {
    *got = 0;
    return current_.data();
  }
  // A block cut short (a sector that cannot be read, the end of the device): what it holds.
  *got = static_cast<uint32_t>(std::min<uint64_t>(sectors, current_got_ - (lba - current_lba_)));
  return current_.data() + (lba - current_lba_) * sector_size_;
}

}  // namespace korvalin::combined

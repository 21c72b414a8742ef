// Bounded sector reads from a whole disk or an image file. Every engine reads through this
// layer: it learns the sector size and count when opening and never asks the system for more
// than 64 KiB in one read. Devices are always opened read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace korvalin::disk {

// The largest amount asked of one system read.
inline constexpr size_t kChunkSize = 65536;
// Image files always count 512-byte sectors, whatever the file system inside uses.
inline constexpr uint32_t kImageSectorSize = 512;

// Seen by tests: called with the size of every system read that ReadSectors asks for.
using ReadObserver = void (*)(void* context, size_t bytes_asked);

// An open disk or image with its sector count. Owns its handle; not copyable. One reader at a
// time: every read moves the device's file position.
struct SectorDevice {
  SectorDevice() = default;
  SectorDevice(const SectorDevice&) = delete;
  SectorDevice& operator=(const SectorDevice&) = delete;
  SectorDevice(SectorDevice&& other) noexcept;
  SectorDevice& operator=(SectorDevice&& other) noexcept;
  ~SectorDevice();

  void Close();
  bool IsOpen() const { return handle != platform::kInvalidHandle; }

  platform::Handle handle = platform::kInvalidHandle;
  uint64_t sector_count = 0;
  // Bytes per sector of the device: the disk's logical sector size, 512 for an image.
  uint32_t sector_size = 512;
  // Bytes the device holds. An image whose size is no multiple of 512 ends in a short sector:
  // it counts as a whole one, and reads of it give its bytes and zeros after them.
  uint64_t byte_length = 0;
  std::filesystem::path path;
  // Reads that failed (ReadSectors with 30 or 21), since the device was opened.
  uint64_t failed_reads = 0;
  ReadObserver observer = nullptr;
  void* observer_context = nullptr;
};

// Opens whole disk number `disk` of the platform's disk list. Sector count = length / sector
// size, or cylinders × heads × sectors per track when the length is not known.
int OpenDiskDevice(int disk, SectorDevice* device);
// Opens a block device or image by path: a block device as a disk (its own sector size and
// length), anything else as an image. A folder is refused with 5.
int OpenDevicePath(const std::filesystem::path& path, SectorDevice* device);
// Opens an image file: sector count = file size / 512 (the remainder is not addressable).
int OpenImageDevice(const std::filesystem::path& path, SectorDevice* device);

// Reads `count` sectors of `sector_size` bytes from `first_lba` into `buffer` (which holds
// count × sector_size bytes). 87 without reading when the run ends past the device; 30 when a
// read fails or delivers nothing before the run is complete (21 when the system says the device
// is gone), with the sectors that arrived counted in `sectors_read`.
int ReadSectors(uint32_t count, SectorDevice& device, void* buffer, uint64_t first_lba,
                uint32_t sector_size, uint32_t* sectors_read);

// The sectors to pass over from `first_lba`, which could not be read, after `failures` failed
// reads in a row (this one counted), at most `limit`. One sector for the first 32 failures, so
// that scattered bad sectors cost only themselves; then skips that double up to 128 sectors, so
// that a failing disk is not asked for every sector of a dead stretch. Before a skip of more
// than one sector its last sector is tried, and when that one reads, the skip ends where the
// stretch does (found by halving): it never passes over good sectors after a stretch. Reads go
// into `scratch` (room for the skip's sectors); `failed_reads`, when given, grows by those that
// failed.
uint32_t SectorsToSkip(SectorDevice& device, uint64_t first_lba, uint32_t failures,
                       uint32_t limit, uint32_t sector_size, uint8_t* scratch,
                       uint32_t* failed_reads);

// What ReadSectorsPastBadOnes met over one copy (a file, an image).
struct UnreadableTally {
  uint64_t sectors = 0;       // written as zeros
  uint64_t first = 0;         // the first of them
  int code = 0;               // the first failure's code
  uint32_t failed_reads = 0;  // in all
  uint32_t in_a_row = 0;      // failed reads since the last sector read
};

// Reads `count` sectors for a copy that must not end at a bad sector. A sector the device
// cannot read is written as zeros and counted in `tally`, and the read goes on. Past 32 failures
// in a row the skips grow (SectorsToSkip), so that a dead stretch is
// not asked for sector by sector. It stops, returning the failure's code, when the device has
// gone (asked after every 8 failures in a row) or after `max_failed_reads` failures in all;
// `delivered` then counts the sectors in `buffer`, without the zeros written since the last
// sector read. A range past the device's end is refused (87).
int ReadSectorsPastBadOnes(uint32_t count, SectorDevice& device, uint8_t* buffer,
                           uint64_t first_lba, uint32_t sector_size, uint32_t max_failed_reads,
                           UnreadableTally* tally, uint32_t* delivered);

// ReadSectors for a disk that may fail: when the run fails part way, the sectors after those
// that arrived are read one by one up to the first that cannot be read, so that
// `sectors_read` counts every readable sector before the bad one. The result is ReadSectors'.
int ReadSectorsUpToBadOne(uint32_t count, SectorDevice& device, void* buffer, uint64_t first_lba,
                          uint32_t sector_size, uint32_t* sectors_read);

// Whether the device's path still opens: a disk that was unplugged or a card that was pulled
// has lost its device node (or its medium), and every read of the old handle fails.
bool DeviceStillThere(const SectorDevice& device);

// Reads `count` bytes of an ordinary file from its current position in 64 KiB chunks: 0 when
// all arrived, 30 when a read failed or hit the end first; `bytes_read` reports what arrived.
int ReadAll(uint64_t count, platform::Handle file, void* buffer, uint64_t* bytes_read);

// Bytes per sector of an open disk; 512 when the query fails (an ordinary file).
uint32_t QuerySectorSize(platform::Handle disk);
// Syncs the file system mounted from `device`, if any. Nothing is reported.
void FlushVolume(const std::filesystem::path& device);
int GetDiskLength(int disk, uint64_t* length);
int GetImageFileSize(const std::filesystem::path& path, uint64_t* size);
// Free space and file-system type of the file system that holds `path`.
int GetVolumeFreeBytes(const std::filesystem::path& path, uint64_t* bytes);
int GetVolumeFileSystemName(const std::filesystem::path& path, std::string* name);

}  // namespace korvalin::disk

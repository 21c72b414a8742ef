#include "disk/sector_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/error_codes.h"

namespace korvalin::disk {

SectorDevice::SectorDevice(SectorDevice&& other) noexcept { *this = std::move(other); }

SectorDevice& SectorDevice::operator=(SectorDevice&& other) noexcept {
  if (this != &other) {
    Close();
    handle = std::exchange(other.handle, platform::kInvalidHandle);
    sector_count = std::exchange(other.sector_count, 0);
    sector_size = other.sector_size;
    byte_length = std::exchange(other.byte_length, 0);
    path = std::move(other.path);
    failed_reads = std::exchange(other.failed_reads, 0);
    observer = other.observer;
    observer_context = other.observer_context;
  }
  return *this;
}

SectorDevice::~SectorDevice() { Close(); }

void SectorDevice::Close() {
  platform::Close(handle);
  handle = platform::kInvalidHandle;
  sector_count = 0;
  byte_length = 0;
}

namespace {

int OpenAsDisk(const std::filesystem::path& node, SectorDevice* device) {
  platform::Handle h;
  int rc = platform::OpenReadOnly(node, &h);
  if (rc != kOk) return rc;
  device->Close();
  device->handle = h;
  device->path = node;
  device->sector_size = QuerySectorSize(h);
  if (device->sector_size == 0) device->sector_size = 512;
  uint64_t length = 0;
  if (platform::QueryBlockLength(h, &length) == kOk && length != 0) {
    device->sector_count = length / device->sector_size;
  } else {
    platform::Geometry geo;
    rc = platform::QueryGeometry(h, &geo);
    if (rc != kOk) return rc;
    device->sector_count = geo.cylinders * geo.heads * geo.sectors_per_track;
  }
  device->byte_length = device->sector_count * device->sector_size;
  return kOk;
}

}  // namespace

int OpenDiskDevice(int disk, SectorDevice* device) {
  std::filesystem::path node = platform::DiskDevicePath(disk);
  if (node.empty()) return kErrFileNotFound;
  return OpenAsDisk(node, device);
}

int OpenImageDevice(const std::filesystem::path& path, SectorDevice* device) {
  if (platform::IsDirectory(path)) return kErrAccessDenied;
  platform::Handle h;
  int rc = platform::OpenReadOnly(path, &h);
  if (rc != kOk) return rc;
  uint64_t size = 0;
  rc = platform::GetSize(h, &size);
  if (rc != kOk) {
    platform::Close(h);
    return rc;
  }
  device->Close();
  device->handle = h;
  device->path = path;
  device->sector_size = kImageSectorSize;
  // A short last sector (a cut-off copy, a phone's dump) is read, not dropped.
  device->sector_count = size / kImageSectorSize + (size % kImageSectorSize != 0 ? 1 : 0);
  device->byte_length = size;
  return kOk;
}

int OpenDevicePath(const std::filesystem::path& path, SectorDevice* device) {
  if (platform::IsDirectory(path)) return kErrAccessDenied;
  platform::Handle h;
  int rc = platform::OpenReadOnly(path, &h);
  if (rc != kOk) return rc;
  bool block = platform::IsBlockDevice(h);
  platform::Close(h);
  return block ? OpenAsDisk(path, device) : OpenImageDevice(path, device);
}

int ReadSectors(uint32_t count, SectorDevice& device, void* buffer, uint64_t first_lba,
                uint32_t sector_size, uint32_t* sectors_read) {
  *sectors_read = 0;
  if (first_lba > device.sector_count || count > device.sector_count - first_lba) {
    return kErrInvalidParameter;
  }
  if (count == 0) return kOk;
  if (sector_size == 0) return kErrInvalidParameter;
  int rc = platform::Seek(device.handle, first_lba * sector_size);
  if (rc != kOk) return rc;
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t left = uint64_t{count} * sector_size;
  uint64_t got = 0;
  int result = kOk;
  while (left > 0) {
    size_t ask = static_cast<size_t>(std::min<uint64_t>(left, kChunkSize));
    if (device.observer) device.observer(device.observer_context, ask);
    size_t done = 0;
    rc = platform::Read(device.handle, out + got, ask, &done);
    if (rc == kOk && done == 0 && first_lba * sector_size + got == device.byte_length &&
        device.byte_length < device.sector_count * sector_size) {
      // The end of an image that ends in a short sector: the rest of that sector is zeros.
      std::memset(out + got, 0, static_cast<size_t>(left));
      got += left;
      left = 0;
      break;
    }
    if (rc != kOk || done == 0) {
      result = rc == kErrNotReady ? kErrNotReady : kErrReadFault;
      ++device.failed_reads;
      break;
    }
    got += done;
    left -= done;
  }
  *sectors_read = static_cast<uint32_t>(got / sector_size);
  return result;
}

int ReadSectorsPastBadOnes(uint32_t count, SectorDevice& device, uint8_t* buffer, uint64_t first,
                           uint32_t sector_size, uint32_t max_failed_reads,
                           UnreadableTally* tally, uint32_t* delivered) {
  constexpr uint32_t kAskAfter = 8;
  UnreadableTally& unreadable = *tally;
  *delivered = 0;
  uint32_t got = 0;
  int rc = ReadSectors(count, device, buffer, first, sector_size, &got);
  if (rc == kOk) {
    unreadable.in_a_row = 0;
    *delivered = count;
    return kOk;
  }
  if (rc == kErrInvalidParameter) return rc;
  uint32_t done = std::min(got, count);
  if (rc == kErrNotReady) {  // the device has gone: no sector after these will come
    *delivered = done;
    return rc;
  }
  if (done > 0) unreadable.in_a_row = 0;
  uint32_t trailing_zeros = 0;  // sectors of this buffer written as zeros since the last read
  while (done < count) {
    uint32_t one = 0;
    const int r =
        ReadSectors(1, device, buffer + size_t{done} * sector_size, first + done, sector_size, &one);
    if (r == kOk && one == 1) {
      unreadable.in_a_row = 0;
      trailing_zeros = 0;
      ++done;
      continue;
    }
    const int code = r != kOk ? r : kErrReadFault;
    ++unreadable.failed_reads;
    ++unreadable.in_a_row;
    const bool ask = unreadable.in_a_row % kAskAfter == 0;
    if (code == kErrNotReady || unreadable.failed_reads > max_failed_reads ||
        (ask && !DeviceStillThere(device))) {
      // Zeros written for a device that has gone would only pad the file: the ones of this
      // buffer are left out.
      done -= trailing_zeros;
      unreadable.sectors -= trailing_zeros;
      *delivered = done;
      return code;
    }
    if (unreadable.sectors == 0) {
      unreadable.first = first + done;
      unreadable.code = code;
    }
    uint8_t* at = buffer + size_t{done} * sector_size;
    const uint32_t skip = SectorsToSkip(device, first + done, unreadable.in_a_row, count - done,
                                        sector_size, at, &unreadable.failed_reads);
    std::memset(at, 0, size_t{skip} * sector_size);
    unreadable.sectors += skip;
    trailing_zeros += skip;
    done += skip;
  }
  *delivered = count;
  return kOk;
}

int ReadSectorsUpToBadOne(uint32_t count, SectorDevice& device, void* buffer, uint64_t first_lba,
                          uint32_t sector_size, uint32_t* sectors_read) {
  int rc = ReadSectors(count, device, buffer, first_lba, sector_size, sectors_read);
  if (rc == kOk || rc == kErrInvalidParameter) return rc;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t one = 0;
  while (*sectors_read < count &&
         ReadSectors(1, device, out + size_t{*sectors_read} * sector_size,
                     first_lba + *sectors_read, sector_size, &one) == kOk &&
         one == 1) {
    ++*sectors_read;
  }
  return rc;
}

uint32_t SectorsToSkip(SectorDevice& device, uint64_t first_lba, uint32_t failures,
                       uint32_t limit, uint32_t sector_size, uint8_t* scratch,
                       uint32_t* failed_reads) {
  constexpr uint32_t kSingleSkips = 32;
  constexpr uint32_t kMaxGrowth = 7;
  const uint32_t growth = failures <= kSingleSkips ? 0 : std::min(failures - kSingleSkips, kMaxGrowth);
  limit = std::min(uint32_t{1} << growth, limit);
  if (limit <= 1 || sector_size == 0) return limit;
  auto readable = [&](uint32_t at) {
    uint32_t one = 0;
    if (ReadSectors(1, device, scratch + size_t{at} * sector_size, first_lba + at, sector_size,
                    &one) == kOk &&
        one == 1) {
      return true;
    }
    if (failed_reads != nullptr) ++*failed_reads;
    return false;
  };
  if (!readable(limit - 1)) return limit;
  uint32_t bad = 0;
  uint32_t good = limit - 1;
  while (good - bad > 1) {
    const uint32_t mid = bad + (good - bad) / 2;
    (readable(mid) ? good : bad) = mid;
  }
  return good;
}

bool DeviceStillThere(const SectorDevice& device) {
  platform::Handle h;
  if (platform::OpenReadOnly(device.path, &h) != kOk) return false;
  platform::Close(h);
  return true;
}

int ReadAll(uint64_t count, platform::Handle file, void* buffer, uint64_t* bytes_read) {
  *bytes_read = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (*bytes_read < count) {
    size_t ask = static_cast<size_t>(std::min<uint64_t>(count - *bytes_read, kChunkSize));
    size_t done = 0;
    int rc = platform::Read(file, out + *bytes_read, ask, &done);
    if (rc != kOk || done == 0) return kErrReadFault;
    *bytes_read += done;
  }
  return kOk;
}

uint32_t QuerySectorSize(platform::Handle disk) {
  uint32_t size = 0;
  if (platform::QueryBlockSectorSize(disk, &size) != kOk || size == 0) return 512;
  return size;
}

void FlushVolume(const std::filesystem::path& device) { platform::SyncMountedFileSystem(device); }

int GetDiskLength(int disk, uint64_t* length) {
  SectorDevice device;
  int rc = OpenDiskDevice(disk, &device);
  if (rc != kOk) return rc;
  return platform::QueryBlockLength(device.handle, length);
}

int GetImageFileSize(const std::filesystem::path& path, uint64_t* size) {
  platform::Handle h;
  int rc = platform::OpenReadOnly(path, &h);
  if (rc != kOk) return rc;
  rc = platform::GetSize(h, size);
  platform::Close(h);
  return rc;
}

int GetVolumeFreeBytes(const std::filesystem::path& path, uint64_t* bytes) {
  return platform::GetFreeBytes(path, bytes, nullptr);
}

int GetVolumeFileSystemName(const std::filesystem::path& path, std::string* name) {
  return platform::GetFileSystemName(path, name);
}

}  // namespace korvalin::disk

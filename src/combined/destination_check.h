// Refusing to write recovered files onto the very file system they are recovered from: every
// file written there could overwrite data still waiting to be found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "combined/scan_source.h"

namespace korvalin::combined {

// True when `destination` lies on the source partition `p`: the mount that holds the
// destination is that device (or, for a range of a whole disk, any partition of the disk), or
// is mounted from that image file directly (FUSE) or through a loop device.
bool DestinationOnSource(const std::filesystem::path& destination, const Partition& p);

// The sectors an image of `device` is made of: sectors [start, start + count) (count 0: to its
// end), how many bytes that is, and whether the device is an image file.
struct ImageSource {
  uint64_t start = 0;
  uint64_t count = 0;
  uint64_t bytes = 0;
  bool is_image = false;
  uint64_t device_sectors = 0;  // how many the device holds
  bool in_range = false;        // the range lies within them (and is not empty)
};
// 0, or the open's error.
int MeasureImageSource(const std::filesystem::path& device, uint64_t start, uint64_t count,
                       ImageSource* out);

// Whether an image of `image_bytes` bytes of the disk or image file `device` may be written to
// `out` (an absolute path): its folder must exist, it must not be a symbolic link, nor exist
// unless `overwrite`, nor be the source itself (nor the file behind a loop device), nor lie on
// the source, and the file system must hold it. Empty when it may; otherwise the reason, in
// the user's words.
std::string ImageOutputProblem(const std::filesystem::path& device, bool device_is_image,
                               const std::filesystem::path& out, uint64_t image_bytes,
                               bool overwrite);

}  // namespace korvalin::combined

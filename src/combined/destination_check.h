// Refusing to write recovered files onto the very file system they are recovered from: every
// file written there could overwrite data still waiting to be found.
#pragma once

#include <filesystem>

#include "combined/scan_source.h"

namespace korvalin::combined {

// True when `destination` lies on the source partition `p`: the mount that holds the
// destination is that device (or, for a range of a whole disk, any partition of the disk), or
// is mounted from that image file directly (FUSE) or through a loop device.
bool DestinationOnSource(const std::filesystem::path& destination, const Partition& p);

}  // namespace korvalin::combined

// Whether a deleted file's first bytes still look like the type its name claims, so that files
// whose clusters were reused can be told apart.
#pragma once

#include <cstdint>
#include <string_view>

#include "disk/sector_device.h"
#include "ntfs/volume.h"

namespace korvalin::ntfs {

// The content check of a found file named `name` whose data are `data`: false for empty
// resident data and when the first bytes fail the header test of the name's extension. Files
// without an extension, unknown extensions and data that cannot be read pass.
bool CheckFoundFileContent(NtfsVolume& volume, std::string_view name, const FileData& data);

}  // namespace korvalin::ntfs

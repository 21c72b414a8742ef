// Whether the first bytes of a found file's data fit its name's extension. The file-type
// detectors decide; this is the one place the FAT engine asks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvalin::fat {

// True when `data` (the file's first sector) may start a file of type `extension` (the text
// after the last "." of the name, any case). Unknown extensions pass.
bool ContentFitsExtension(std::string_view extension, const uint8_t* data, size_t length);

}  // namespace korvalin::fat

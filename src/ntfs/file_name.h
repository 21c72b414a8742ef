// The $FILE_NAME attribute: a file's name, its parent folder and the times and size recorded
// beside the name.
#pragma once

#include <cstdint>
#include <string>

#include "ntfs/mft_record.h"

namespace korvalin::ntfs {

struct FileName {
  uint32_t parent = 0;  // MFT record number of the parent folder (low 32 bits)
  uint64_t created = 0;
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint64_t real_size = 0;
  uint8_t name_space = 0;
  std::string name;  // UTF-8
};

// Reads a resident $FILE_NAME attribute; false when its value is too short for its name.
bool ParseFileName(const AttributeView& attribute, FileName* out);

}  // namespace korvalin::ntfs

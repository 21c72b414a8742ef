// The $FILE_NAME attribute: a file's name, its parent folder and the times and size recorded
// beside the name.
#pragma once

#include <cstdint>
#include <string>

#include "ntfs/mft_record.h"

namespace korvalin::ntfs {

struct FileName {
  uint32_t parent = 0;  // MFT record number of the parent folder (low 32 bits)
  // The parent's sequence number when this name was written: it tells whether the parent's
  // slot still holds that folder or has been reused since.
  uint16_t parent_sequence = 0;
  uint64_t created = 0;
  uint64_t modified = 0;
  uint64_t accessed = 0;
  uint64_t real_size = 0;
  uint8_t name_space = 0;
  std::string name;  // UTF-8
};

// Reads a resident $FILE_NAME attribute; false when its value is too short for its name.
bool ParseFileName(const AttributeView& attribute, FileName* out);

// Whether the folder now in an MFT slot, in use or not and carrying sequence number `now`, is
// the one a parent reference carrying `sequence` was made to. Freeing a record increments its
// sequence number, so a folder deleted since the reference was made carries the next number
// (0xFFFF is followed by 1: 0 is never used); a folder in use carries the same one. Anything
// else means the slot was freed and used again. A reference with sequence number 0 makes no
// claim and is taken as it is.
bool SameFolderReference(bool in_use, uint16_t now, uint16_t sequence);

// The $FILE_NAME that was removed from an extension record (`size` bytes, repaired) when it was
// the record's only attribute. When ntfs-3g deletes a file whose name it had moved out of the
// base record, it removes that name, and the end marker then covers only the first eight bytes
// of the old attribute: its value offset and length and the value itself are still in place.
// False unless those remains form exactly one $FILE_NAME value (sizes that agree with the name
// length, a known namespace, no NUL in the name, a parent number that fits 32 bits).
bool RemovedFileName(const uint8_t* record, size_t size, FileName* out);

}  // namespace korvalin::ntfs

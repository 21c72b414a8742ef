// The 32-byte FAT directory entry: its fields, the tests that decide whether bytes look like
// directory entries, short names and timestamps.
//
//  0  8  short name base, blank-padded (0x00 ends the directory, 0xE5 marks a deleted entry,
//        0x05 stands for a leading 0xE5 character)
//  8  3  extension, blank-padded
// 11  1  attributes (0x01 read-only, 0x02 hidden, 0x04 system, 0x08 volume label,
//        0x10 directory, 0x20 archive; 0x0F a long-name piece)
// 12  1  case of the short name (0x08 base in lower case, 0x10 extension in lower case)
// 13  1  creation time, hundredths (0..199)
// 14  2  creation time      16  2  creation date      18  2  last-access date
// 20  2  first cluster, high word (FAT32)
// 22  2  write time         24  2  write date
// 26  2  first cluster, low word
// 28  4  size in bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "disk/little_endian.h"

namespace korvalin::fat {

inline constexpr size_t kEntrySize = 32;
inline constexpr uint8_t kDeletedMark = 0xE5;
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kCaseLowerBase = 0x08;
inline constexpr uint8_t kCaseLowerExtension = 0x10;
// A long name's pieces hold 13 UTF-16 units each; 255 characters need 20 pieces.
inline constexpr uint32_t kMaxLongNamePieces = 20;
inline constexpr uint32_t kLongNameUnitsPerPiece = 13;

inline uint8_t EntryAttributes(const uint8_t* e) { return e[11]; }
inline bool IsDeletedEntry(const uint8_t* e) { return e[0] == kDeletedMark; }
inline bool IsLongNameEntry(const uint8_t* e) { return e[11] == kAttrLongName; }
inline uint32_t EntrySize(const uint8_t* e) { return le32(e, 28); }
inline uint16_t EntryClusterLow(const uint8_t* e) { return le16(e, 26); }
inline uint16_t EntryClusterHigh(const uint8_t* e) { return le16(e, 20); }
inline uint32_t EntryCluster32(const uint8_t* e) {
  return (uint32_t{EntryClusterHigh(e)} << 16) | EntryClusterLow(e);
}

// Timestamps of an entry as FILETIMEs; false (and 0) when the fields are no calendar time.
bool DecodeCreationTime(const uint8_t* e, uint64_t* filetime);
bool DecodeAccessDate(const uint8_t* e, uint64_t* filetime);
bool DecodeWriteTime(const uint8_t* e, uint64_t* filetime);

// The rotate-right-and-add checksum of the 11 short-name bytes that long-name pieces carry.
uint8_t ShortNameChecksum(const uint8_t* name11);

// True when one of the 11 short-name bytes is not allowed: below 0x20, a lower-case letter,
// or one of " * . : < > ? \ |. Bytes from 0x80 on are allowed.
bool HasInvalidShortNameChar(const uint8_t* name11);

// True when the 64 bytes at `e` are a "." entry followed by a ".." entry (directory bit, size
// 0, and a "." entry whose write time is a real time).
bool IsDotPairSector(const uint8_t* e);

// Where the bytes handed to IsPlausibleEntry come from.
enum class EntrySource {
  // A directory reached through the folder tree: the bytes are known to be entries, and a
  // file entry needs no particular attribute bit (many files carry none, e.g. after their
  // archive bit was cleared by a backup).
  kDirectory,
  // Sectors of unknown content: a file entry must also carry the archive bit, which random
  // bytes seldom combine with the other rules.
  kRawSector,
};

// True when the 32 bytes at `e` look like a live or deleted directory entry. `next` is the
// entry that follows, or null when `e` is the last of its buffer.
bool IsPlausibleEntry(const uint8_t* e, const uint8_t* next, EntrySource source);

// True when `len` bytes look like a run of directory entries (one sector in practice): every
// entry plausible as a raw-sector entry, long-name runs that agree with their short entry, and an
// end marker followed by zeros only.
bool IsDirectorySector(const uint8_t* buffer, size_t len);

// The short name as UTF-8: the base with trailing blanks removed, for files "." and the
// extension when there is one; letters A..Z of the base and of the extension in lower case
// only when the entry's case byte says so, in upper case otherwise; bytes from 0x80 on read as
// code page 437. A deleted entry's first byte becomes '!'.
std::string BuildShortName(const uint8_t* e, bool is_directory);

}  // namespace korvalin::fat

// The record of one found file or folder: 346 bytes, packed, little-endian. It is also the unit
// of the catalogue's record file, so its layout is a file format and is checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::core {

// Which engine made a record (the `Engine` field).
enum EngineKind : uint32_t {
  kEngineQuickNtfs = 0,
  kEngineQuickFat = 1,
  kEngineDeepNtfs = 2,
  kEngineDeepFat = 3,
  kEngineCarving = 4,
};

inline constexpr size_t kRecordSize = 346;
inline constexpr size_t kNameSize = 260;
// ClusterSize of records that have no cluster size to give.
inline constexpr uint32_t kNoClusterSize = 0xFFFFFFFF;

#pragma pack(push, 1)
struct FoundFileRecord {
  uint16_t Drive;         // drive letter of the partition; 0 when it has none (always on Linux)
  uint32_t Engine;        // EngineKind
  uint32_t IsDirectory;   // 1 for a folder (lost folders too), 0 for a file
  uint32_t Reserved10;    // quick FAT: deleted-folder flag on folder records
  uint32_t ContentOk;     // 1 when the data passed the content check, or none applies
  uint32_t RecordNo;      // 1-based number in the catalogue file
  uint32_t OwnId;         // the engine's id of the object; children are filed under it
  uint32_t ClusterSize;   // bytes per cluster, or kNoClusterSize
  uint64_t Created;       // FILETIME
  uint64_t Accessed;      // FILETIME
  uint64_t Modified;      // FILETIME
  uint64_t Size;          // bytes; 0 for folders
  uint64_t Aux;           // engine-defined
  uint64_t MetaLba;       // engine-defined sector that locates the object
  uint64_t PartitionLba;  // start of the partition (0 for an image)
  char Name[kNameSize];   // UTF-8, NUL-terminated, at most 259 bytes of text
};
#pragma pack(pop)

static_assert(sizeof(FoundFileRecord) == 346);
static_assert(offsetof(FoundFileRecord, Drive) == 0);
static_assert(offsetof(FoundFileRecord, Engine) == 2);
static_assert(offsetof(FoundFileRecord, IsDirectory) == 6);
static_assert(offsetof(FoundFileRecord, Reserved10) == 10);
static_assert(offsetof(FoundFileRecord, ContentOk) == 14);
static_assert(offsetof(FoundFileRecord, RecordNo) == 18);
static_assert(offsetof(FoundFileRecord, OwnId) == 22);
static_assert(offsetof(FoundFileRecord, ClusterSize) == 26);
static_assert(offsetof(FoundFileRecord, Created) == 30);
static_assert(offsetof(FoundFileRecord, Accessed) == 38);
static_assert(offsetof(FoundFileRecord, Modified) == 46);
static_assert(offsetof(FoundFileRecord, Size) == 54);
static_assert(offsetof(FoundFileRecord, Aux) == 62);
static_assert(offsetof(FoundFileRecord, MetaLba) == 70);
static_assert(offsetof(FoundFileRecord, PartitionLba) == 78);
static_assert(offsetof(FoundFileRecord, Name) == 86);

// The key under which a record is filed below its parent folder:
// (parent depth << 32) | parent OwnId. Depth 0 is the partition's root folder.
inline constexpr uint64_t RelationKey(uint32_t parent_depth, uint32_t parent_own_id) {
  return (uint64_t{parent_depth} << 32) | parent_own_id;
}

// Byte offset of record number `record_no` (1-based) in a record file.
inline constexpr uint64_t RecordOffset(uint32_t record_no) {
  return (uint64_t{record_no} - 1) * kRecordSize;
}

// Copies `name` into a 260-byte name field: at most 259 bytes, cut at a UTF-8 character
// boundary, NUL-terminated.
void SetRecordName(FoundFileRecord* record, std::string_view name);
inline std::string_view RecordName(const FoundFileRecord& record) {
  size_t n = 0;
  while (n < kNameSize && record.Name[n] != '\0') ++n;
  return {record.Name, n};
}

// The name every engine gives a folder whose own name is lost: "LostFolder<number>", with the
// number the engine knows it by (an MFT slot, a first cluster).
std::string LostFolderName(uint32_t number);

// The text after the last "." of a name, or empty.
std::string_view NameExtension(std::string_view name);

}  // namespace korvalin::core

// Placeholder engine for ext2/3/4 partitions: it opens the disk and finds nothing, so that a
// quick scan of an ext partition ends at once with an empty result.
#pragma once

#include <cstdint>

#include "core/file_recovery_parse.h"
#include "disk/sector_device.h"

namespace korvalin::core {

// True when the 1024 bytes at `superblock` (offset 1024 of the partition) are a plausible ext2,
// ext3 or ext4 superblock.
bool IsExtSuperblock(const uint8_t* superblock);

class CFastExtRecovery : public IFileRecoveryParse {
 public:
  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // A scan that finds nothing, and a listing of nothing.
  int Scan(const std::string* saved_name) override;
  int ListChildren(const FoundFileRecord* parent, uint32_t depth, RecordList* out) override;
  int CountFiles(const FoundFileRecord* dir, uint32_t depth, uint32_t* count) override;
  int CollectByType(const std::string& types, RecordList* out) override;

 private:
  disk::SectorDevice device_;
  uint64_t start_ = 0;
  uint64_t count_ = 0;
};

}  // namespace korvalin::core

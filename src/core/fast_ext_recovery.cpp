/*
 * Recognizes an ext superblock by its magic number and by counts that must agree with each other.
 * It opens the disk, range or image to be read, keeping the start and count it is given. Scanning,
 * listing, counting and collecting report success without adding any records.
 */
#include "core/fast_ext_recovery.h"

#include "disk/little_endian.h"
#include "platform/error_codes.h"

namespace korvalin::core {

bool IsExtSuperblock(const uint8_t* sb) {
  // The magic number sits at byte 56; a block without it is never taken for ext.
  if (le16(sb, 56) != 0xEF53) return false;
  uint32_t inodes = le32(sb, 0);
  uint32_t blocks = le32(sb, 4);
  uint32_t first_data_block = le32(sb, 20);
  uint32_t log_block_size = le32(sb, 24);
  uint32_t blocks_per_group = le32(sb, 32);
  uint32_t inodes_per_group = le32(sb, 40);
  uint32_t first_inode = le32(sb, 84);
  if (inodes == 0 || blocks == 0 || blocks_per_group == 0 || inodes_per_group == 0) return false;
  if (first_inode <= 2) return false;
  // Both counts must give the same number of block groups. For example, 8192 blocks from data
  // block 1 in groups of 8192 give (8192-1-1)/8192+1 = 1, as 2048 inodes in groups of 2048 give
  // 2047/2048+1 = 1.
  uint32_t groups_by_blocks = (blocks - first_data_block - 1) / blocks_per_group + 1;
  uint32_t groups_by_inodes = (inodes - 1) / inodes_per_group + 1;
  if (groups_by_blocks != groups_by_inodes) return false;
  // A shift of 32 or more is undefined, so such a value gives 0 and first_data_block must then be
  // 0.
  uint64_t block_size = log_block_size < 32 ? (uint64_t{1024} << log_block_size) : 0;
  if (first_data_block != (block_size == 1024 ? 1u : 0u)) return false;
  return inodes > first_inode;
}

int CFastExtRecovery::OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) {
  (void)drive;
  start_ = start;
  count_ = count;
  return disk::OpenDiskDevice(disk, &device_);
}

int CFastExtRecovery::OpenRange(const std::filesystem::path& device, uint64_t start,
                                uint64_t count, uint16_t drive) {
  (void)drive;
  start_ = start;
  count_ = count;
  return disk::OpenDevicePath(device, &device_);
}

int CFastExtRecovery::OpenImage(const std::filesystem::path& image, uint16_t drive) {
  return OpenRange(image, 0, 0, drive);
}

int CFastExtRecovery::Scan(const std::string* saved_name) {
  (void)saved_name;
  return kOk;
}

int CFastExtRecovery::ListChildren(const FoundFileRecord* parent, uint32_t depth,
                                   RecordList* out) {
  (void)out;
  // A null parent is accepted only at depth 0.
  return parent == nullptr && depth != 0 ? kErrInvalidParameter : kOk;
}

int CFastExtRecovery::CountFiles(const FoundFileRecord* dir, uint32_t depth, uint32_t* count) {
  (void)dir, (void)depth;
  *count = 0;
  return kOk;
}

int CFastExtRecovery::CollectByType(const std::string& types, RecordList* out) {
  (void)types, (void)out;
  return kOk;
}

}  // namespace korvalin::core

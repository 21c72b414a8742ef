// The NTFS boot sector: the test that decides whether a partition holds NTFS, and the few
// fields the engines read from it.
#pragma once

#include <cstdint>

namespace korvalin::ntfs {

// Byte offsets in the boot sector.
inline constexpr int kBootOemName = 0x03;          // "NTFS    "
inline constexpr int kBootBytesPerSector = 0x0B;   // u16, multiple of 512 (0 passes)
inline constexpr int kBootSectorsPerCluster = 0x0D;  // u8, 1..128 powers of two
inline constexpr int kBootReservedSectors = 0x0E;  // u16, must be 0
inline constexpr int kBootTotalSectors = 0x28;     // u64, nonzero
inline constexpr int kBootMftCluster = 0x30;       // u64

// The largest cluster NTFS knows (2 MiB, with 4096-byte sectors).
inline constexpr uint32_t kMaxClusterBytes = 2 * 1024 * 1024;

// True when the first 512 bytes of `sector` pass the NTFS boot-sector test.
bool IsNtfsBootSector(const uint8_t* sector);

struct NtfsBootInfo {
  uint32_t bytes_per_sector;  // 0 replaced by 512
  uint32_t sectors_per_cluster;
  uint64_t total_sectors;
  uint64_t mft_cluster;
};
// The fields of a boot sector that passed IsNtfsBootSector.
NtfsBootInfo ReadNtfsBootInfo(const uint8_t* sector);

}  // namespace korvalin::ntfs

/*
 * Tests and decodes NTFS boot sectors from raw bytes. IsNtfsBootSector checks the OEM name, sector
 * size, reserved count, cluster size and total, a set of bytes that must be zero, and the 0x55AA
 * end mark. ReadNtfsBootInfo then reads the fields without testing them again.
 */
#include "ntfs/boot_sector.h"

#include <initializer_list>

#include "disk/little_endian.h"

namespace korvalin::ntfs {

namespace {
// Only single powers of two from 1 to 128 pass.
bool IsClusterPower(uint8_t spc) {
  return spc == 1 || spc == 2 || spc == 4 || spc == 8 || spc == 16 || spc == 32 || spc == 64 ||
         spc == 128;
}
}  // namespace

bool IsNtfsBootSector(const uint8_t* s) {
  if (!bytes_equal(s, kBootOemName, "NTFS    ", 8)) return false;
  // A size of 0 passes this test, because 0 % 512 is 0; ReadNtfsBootInfo then reads it as 512.
  if (le16(s, kBootBytesPerSector) % 512 != 0) return false;
  if (le16(s, kBootReservedSectors) != 0) return false;
  if (!IsClusterPower(s[kBootSectorsPerCluster])) return false;
  if (le64(s, kBootTotalSectors) == 0) return false;
  // Each listed byte must be zero.
  for (int off : {16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35}) {
    if (s[off] != 0) return false;
  }
  return s[510] == 0x55 && s[511] == 0xAA;
}

NtfsBootInfo ReadNtfsBootInfo(const uint8_t* s) {
  NtfsBootInfo info;
  info.bytes_per_sector = le16(s, kBootBytesPerSector);
  if (info.bytes_per_sector == 0) info.bytes_per_sector = 512;
  info.sectors_per_cluster = s[kBootSectorsPerCluster];
  info.total_sectors = le64(s, kBootTotalSectors);
  info.mft_cluster = le64(s, kBootMftCluster);
  return info;
}

}  // namespace korvalin::ntfs

// Sectors that belong to a file system rather than to a file: a carved file never runs into
// one of them.
#include "filetype/format_support.h"
#include "filetype/identify.h"

namespace korvalin::filetype {

bool IsFileSystemStructure(const CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (count < 32) return false;
  // NTFS file record and index block.
  if (At(p, count, 0, "FILE") || At(p, count, 0, "INDX")) return true;
  // NTFS log restart page: "RSTR" and the UTF-16 text "NTFS" somewhere in the sector.
  if (At(p, count, 0, "RSTR") && FindForward(p, count, Marker("N\0T\0F\0S\0")) != kNotFound) {
    return true;
  }
  // NTFS attribute-definition table: its first name is "$STANDARD_INFORMATION" in UTF-16.
  if (At(p, count, 0, "$\0S\0T\0A\0")) return true;
  // Boot sector: a short jump and one of the OEM names that FAT, NTFS and exFAT write.
  if (p[0] == 0xEB && p[2] == 0x90) {
    if (At(p, count, 3, "MSDOS5.0") || At(p, count, 3, "MSWIN4.0") || At(p, count, 3, "MSWIN4.1") ||
        At(p, count, 3, "NTFS    ") || At(p, count, 3, "EXFAT   ")) {
      return true;
    }
  }
  return ctx.directory_sector_test != nullptr && ctx.directory_sector_test(p, count);
}

}  // namespace korvalin::filetype

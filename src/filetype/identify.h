// The questions the carving engine asks of one sector: which type begins here, and how long is
// the file that begins here; and the question the NTFS and FAT engines ask of a file they found
// by name: does its first sector look like its extension says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disk/sector_device.h"
#include "filetype/carving_context.h"
#include "filetype/signature_table.h"

namespace korvalin::filetype {

inline constexpr size_t kCarvedNameSize = 260;

// The scan's position, handed through to the progress callback while a rule reads.
struct ScanProgress {
  uint64_t sectors_done = 0;
  uint64_t total_sectors = 0;
  int32_t seconds_left = -1;
  uint64_t found_count = 0;
};

struct CarvedFile {
  TypeCode code = TypeCode::kNoMatch;
  uint64_t length = 0;
  // The rule checked the content and found it broken (a picture that does not decode to its
  // end, a checksum that fails).
  bool damaged = false;
  // "<start sector>.<extension>", NUL-terminated.
  char name[kCarvedNameSize] = {};
};

// Which row claims `bytes` (`count` bytes of the sector at ctx.current_sector): its code, and in
// `row` the matching row. Same answer as walking the table in row order, found by a dispatch on
// the first byte. Allocates nothing; only the compound-file, Office Open XML and
// transport-stream tests read further sectors.
// Without `with_text` the text rows are not asked (a run of text ends no other file).
TypeCode IdentifyHeader(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                        const SignatureRow** row = nullptr, bool with_text = true);
// The same question answered by the plain walk over every row, for checking the dispatch.
TypeCode IdentifyHeaderInRowOrder(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                                  const SignatureRow** row = nullptr);

// Identifies the sector at `start_sector` (`count` bytes at `bytes`) and measures the file that
// begins there, reading follow-on sectors of `sector_size` bytes from `source`.
// Returns 0 with `out` filled when a file is carved; 87 when nothing matched or the match is a
// type that is recognised but not carved (then out->code still names it, length 0, no name);
// -9527 when the progress callback asked to stop while the rule read (out holds the length so
// far); 8 when the buffers cannot be allocated.
// Updates ctx.ts_flag and ctx.mts_flag for the next call.
int IdentifyAndMeasure(CarvingContext& ctx, uint32_t sector_size, const SectorSource& source,
                       const uint8_t* bytes, size_t count, uint64_t start_sector,
                       const ScanProgress& progress, CarvedFile* out);
int IdentifyAndMeasure(CarvingContext& ctx, uint32_t sector_size, disk::SectorDevice& device,
                       const uint8_t* bytes, size_t count, uint64_t start_sector,
                       const ScanProgress& progress, CarvedFile* out);

// Whether the first sector of a file named `*.extension` (UTF-8, without the dot; case does
// not matter) passes the header test of the first row with that extension and yields that
// row's code. An extension not in the table passes. Clears the context's ts flag. Uses the
// process-wide context; the first overload names one.
bool CheckContentByExtension(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                             std::string_view extension, const SectorSource& source,
                             uint32_t sector_size, uint64_t sector);
bool CheckContentByExtension(const uint8_t* bytes, size_t count, std::string_view extension,
                             disk::SectorDevice& device, uint32_t sector_size, uint64_t sector);

// Whether a sector is file-system metadata: an NTFS file record, index block, log restart page
// or attribute-definition table, a FAT/NTFS/exFAT boot sector, or (when the context has the
// test) a FAT directory sector. Sectors shorter than 32 bytes never are.
bool IsFileSystemStructure(const CarvingContext& ctx, const uint8_t* bytes, size_t count);

}  // namespace korvalin::filetype

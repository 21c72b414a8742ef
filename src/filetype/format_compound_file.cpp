// Compound files (the container of Word, Excel and PowerPoint 97-2003 documents, and of many
// other programs' files). The test tells the office kinds apart by the first stream sector,
// the root entry's class id or the names in the first directory sector; any other compound file
// is "ole". The length comes from the file allocation table: the last used entry of the last
// FAT sector marks the last sector of the file.
//
// Compound-file sector n lies at byte (n + 1) × the file's sector size (512, or 4096 for
// shift 12) from the start of the file, whatever the device's sector size.
#include <algorithm>
#include <optional>

#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 134217727;  // 128 MiB - 1
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFirstSpecialSector = 0xFFFFFFFA;  // this and above name no sector
constexpr size_t kHeaderFatEntries = 109;
constexpr size_t kDirectoryEntrySize = 128;

// Class ids as stored (first three fields little-endian).
constexpr std::string_view kWordClass =
    Marker("\x06\x09\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46");
constexpr std::string_view kExcelClass =
    Marker("\x20\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46");
constexpr std::string_view kExcel5Class =
    Marker("\x10\x08\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46");
constexpr std::string_view kPowerPointClass =
    Marker("\x10\x8D\x81\x64\x9B\x4F\xCF\x11\x86\xEA\x00\xAA\x00\xB9\x29\xE8");

uint32_t CompoundSectorSize(const uint8_t* header, size_t count) {
  return count >= 32 && le16(header, 30) == 12 ? 4096 : 512;
}

// Reads compound-file sector `n` of the file whose header is device sector `base`; null when
// it cannot be read. The bytes live in the context's probe buffer.
const uint8_t* ReadCompoundSector(CarvingContext& ctx, uint64_t base, uint32_t n,
                                  uint32_t cf_sector) {
  const uint32_t ss = ctx.sector_size;
  uint8_t* probe = ctx.probe_buffer();
  if (probe == nullptr) return nullptr;
  uint64_t offset = (uint64_t{n} + 1) * cf_sector;
  uint64_t lba = base + offset / ss;
  size_t within = static_cast<size_t>(offset % ss);
  uint64_t sectors = (within + cf_sector + ss - 1) / ss;
  if (sectors * ss > CarvingContext::kProbeBytes) return nullptr;
  if (!ctx.ReadSectors(lba, static_cast<uint32_t>(sectors), probe)) return nullptr;
  return probe + within;
}

bool NameIs(const uint8_t* entry, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    uint16_t unit = le16(entry, 2 * i);
    char want = name[i];
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<uint16_t>(unit - 'A' + 'a');
    if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
    if (unit != static_cast<uint8_t>(want)) return false;
  }
  return true;
}

TypeCode TestCompoundFile(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return TypeCode::kNoMatch;
  const uint32_t cf_sector = CompoundSectorSize(p, count);
  const uint64_t base = ctx.current_sector;
  const uint8_t* first = ReadCompoundSector(ctx, base, 0, cf_sector);
  if (first == nullptr) return TypeCode::kOle;
  // A Word stream begins with its file information block, an Excel stream with a BOF record.
  if (le16(first, 0) == 0xA5EC) return TypeCode::kDoc;
  if (le16(first, 0) == 0x0809 && le16(first, 2) == 0x0010 && le16(first, 4) == 0x0600) {
    return TypeCode::kXls;
  }
  if (count < 52) return TypeCode::kOle;
  const uint8_t* directory = ReadCompoundSector(ctx, base, le32(p, 48), cf_sector);
  if (directory == nullptr) return TypeCode::kOle;
  std::string_view root_class(reinterpret_cast<const char*>(directory) + 80, 16);
  if (root_class == kWordClass) return TypeCode::kDoc;
  if (root_class == kExcelClass || root_class == kExcel5Class) return TypeCode::kXls;
  if (root_class == kPowerPointClass) return TypeCode::kPpt;
  for (size_t i = 0; i < cf_sector / kDirectoryEntrySize; ++i) {
    const uint8_t* entry = directory + i * kDirectoryEntrySize;
    if (NameIs(entry, "WordDocument")) return TypeCode::kDoc;
    if (NameIs(entry, "Workbook")) return TypeCode::kXls;
    if (NameIs(entry, "PowerPoint Document")) return TypeCode::kPpt;
  }
  return TypeCode::kOle;
}

// The length from the allocation table, or 0 when the header is implausible or the last FAT
// sector cannot be found or read.
uint64_t LengthFromAllocationTable(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (count < 512) return 0;
  const uint16_t shift = le16(p, 30);
  if (shift != 9 && shift != 12) return 0;
  const uint32_t cf_sector = 1u << shift;
  const uint32_t entries_per_sector = cf_sector / 4;
  const uint32_t fat_sectors = le32(p, 44);
  const uint32_t first_difat = le32(p, 68);
  const uint32_t difat_sectors = le32(p, 72);
  const uint32_t most = (0xFFFFFFFAu >> (shift - 2)) + 1;
  if (fat_sectors > most || le32(p, 64) > most) return 0;
  if (difat_sectors > most / ((1u << (shift - 2)) - 1) + 1) return 0;
  if (difat_sectors != 0 && fat_sectors <= kHeaderFatEntries - 1) return 0;
  if (fat_sectors == 0) return 0;

  uint32_t last_fat;
  if (difat_sectors == 0) {
    if (fat_sectors > kHeaderFatEntries) return 0;  // the list would run past the header
    last_fat = le32(p, 76 + 4 * (fat_sectors - 1));
  } else {
    // Each DIFAT sector lists FAT sectors and ends with the number of the next DIFAT sector.
    const uint32_t listed = entries_per_sector - 1;
    uint32_t sector = first_difat;
    const uint8_t* difat = nullptr;
    for (uint32_t i = 0; i < difat_sectors; ++i) {
      if (sector >= kFirstSpecialSector) return 0;  // the chain ended early
      difat = ReadCompoundSector(ctx, ctx.start_sector, sector, cf_sector);
      if (difat == nullptr) return 0;
      sector = le32(difat, 4 * listed);
    }
    uint32_t rest = (fat_sectors - kHeaderFatEntries) % listed;
    uint32_t index = rest == 0 ? listed - 1 : rest - 1;
    last_fat = le32(difat, 4 * index);
  }
  if (last_fat >= kFirstSpecialSector) return 0;
  const uint8_t* fat = ReadCompoundSector(ctx, ctx.start_sector, last_fat, cf_sector);
  if (fat == nullptr) return 0;
  uint32_t free_tail = 0;
  while (free_tail < entries_per_sector &&
         le32(fat, 4 * (entries_per_sector - 1 - free_tail)) == kFreeSector) {
    ++free_tail;
  }
  // Header, then every sector up to the last one in use.
  uint64_t sectors = uint64_t{entries_per_sector} * fat_sectors + 1 - free_tail;
  return std::min(sectors * cf_sector, kCap);
}

}  // namespace

const HeaderTest kCompoundFileHeader{TestCompoundFile, {1, {0xD0}}};

uint64_t MeasureCompoundFile(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  uint64_t length = LengthFromAllocationTable(ctx, bytes, count);
  if (length != 0) return length;
  // Without a usable table: a Chinese Word document ends after the program name in its
  // class-information stream; anything else runs to the next header.
  constexpr std::string_view kClassInfo = Marker("\x01\x00\xFE\xFF\x03\x0A");
  constexpr std::string_view kWordName = Marker("Microsoft Office Word \xCE\xC4\xB5\xB5");
  const uint32_t ss = ctx.sector_size;
  return BatchWalk(ctx, kCap, StopVariant::kAnyHeader,
                   [&](const Batch& b) -> std::optional<uint64_t> {
                     if (FindForward(b.data, b.size, kClassInfo) == kNotFound) return std::nullopt;
                     size_t at = FindForward(b.data, b.size, kWordName);
                     if (at == kNotFound) return std::nullopt;
                     uint64_t end = b.offset + at + kWordName.size();
                     return (end + ss - 1) / ss * ss;
                   });
}

}  // namespace korvalin::filetype

#include "disk/partition_table.h"

#include <cstdio>
#include <set>

#include "disk/little_endian.h"
#include "platform/error_codes.h"

namespace korvalin::disk {

namespace {

constexpr uint8_t kTypeExtendedChs = 0x05;
constexpr uint8_t kTypeExtendedLba = 0x0F;
constexpr uint8_t kTypeExtendedLinux = 0x85;
constexpr uint8_t kTypeProtective = 0xEE;
constexpr int kMaxLogical = 128;

bool IsExtended(uint8_t type) {
  return type == kTypeExtendedChs || type == kTypeExtendedLba || type == kTypeExtendedLinux;
}

bool ReadOne(SectorDevice& device, uint64_t lba, std::vector<uint8_t>* buf) {
  buf->assign(device.sector_size, 0);
  uint32_t got = 0;
  return ReadSectors(1, device, buf->data(), lba, device.sector_size, &got) == kOk && got == 1;
}

// A partition table's sector 0 and a FAT boot sector both end in 55 AA. A boot sector starts
// with a jump and carries a file-system name; a table's entries have status 0x00 or 0x80.
bool LooksLikeMbr(const uint8_t* s) {
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = s + 446 + 16 * i;
    if (e[0] != 0x00 && e[0] != 0x80) return false;
    // An entry without sectors is a bad entry, not a reason to doubt the others.
    if (e[4] != 0 && le32(e, 12) != 0) any = true;
  }
  if (!any) return false;
  // A file system's boot sector names itself at offset 3 (NTFS, FAT) or 54/82 (FAT).
  if (bytes_equal(s, 3, "NTFS    ", 8) || bytes_equal(s, 54, "FAT", 3) ||
      bytes_equal(s, 82, "FAT32", 5) || bytes_equal(s, 3, "EXFAT   ", 8)) {
    return false;
  }
  return true;
}

std::string GuidText(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(g, 0),
                le16(g, 4), le16(g, 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// Adds the entry when it has sectors on the device; otherwise says in `skipped` why not.
void AddIfInside(const SectorDevice& device, TablePartition p, std::vector<TablePartition>* out,
                 std::vector<std::string>* skipped) {
  if (p.count == 0) {
    if (skipped) skipped->push_back("partition " + std::to_string(p.number) + " has no sectors");
    return;
  }
  if (p.start >= device.sector_count) {
    if (skipped) {
      skipped->push_back("partition " + std::to_string(p.number) + " starts at sector " +
                         std::to_string(p.start) + ", past the end of the source (" +
                         std::to_string(device.sector_count) + " sectors)");
    }
    return;
  }
  if (p.count > device.sector_count - p.start) p.count = device.sector_count - p.start;
  out->push_back(std::move(p));
}

bool ReadGpt(SectorDevice& device, std::vector<TablePartition>* parts,
             std::vector<std::string>* skipped) {
  std::vector<uint8_t> header;
  if (!ReadOne(device, 1, &header)) return false;
  if (!bytes_equal(header.data(), 0, "EFI PART", 8)) return false;
  uint64_t entries_lba = le64(header.data(), 72);
  uint32_t count = le32(header.data(), 80);
  uint32_t entry_size = le32(header.data(), 84);
  if (entry_size < 128 || entry_size > 4096 || entry_size % 8 != 0) return false;
  if (count > 4096) count = 4096;
  std::vector<uint8_t> sector;
  uint32_t per_sector = device.sector_size / entry_size;
  if (per_sector == 0) return false;
  // Which sector `sector` holds; none yet. (A sentinel lba would not do: a crafted header may
  // name any sector, that one included.)
  bool have_sector = false;
  uint64_t loaded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t lba = entries_lba + i / per_sector;
    if (!have_sector || lba != loaded) {
      if (!ReadOne(device, lba, &sector) || sector.size() < per_sector * entry_size) break;
      have_sector = true;
      loaded = lba;
    }
    const uint8_t* e = sector.data() + (i % per_sector) * entry_size;
    bool empty = true;
    for (int k = 0; k < 16; ++k) empty = empty && e[k] == 0;
    if (empty) continue;
    uint64_t first = le64(e, 32), last = le64(e, 40);
    if (last < first) {
      if (skipped) {
        skipped->push_back("partition " + std::to_string(i + 1) + " ends (sector " +
                           std::to_string(last) + ") before it starts (sector " +
                           std::to_string(first) + ")");
      }
      continue;
    }
    TablePartition p;
    p.number = static_cast<int>(i + 1);
    p.start = first;
    p.count = last - first + 1;
    p.gpt_type = GuidText(e);
    AddIfInside(device, std::move(p), parts, skipped);
  }
  return true;
}

}  // namespace

TableKind ReadPartitionTable(SectorDevice& device, std::vector<TablePartition>* parts,
                            std::vector<std::string>* skipped) {
  parts->clear();
  if (skipped) skipped->clear();
  std::vector<uint8_t> mbr;
  if (!ReadOne(device, 0, &mbr) || !LooksLikeMbr(mbr.data())) return TableKind::kNone;
  for (int i = 0; i < 4; ++i) {
    if (mbr[446 + 16 * i + 4] == kTypeProtective) {
      if (ReadGpt(device, parts, skipped)) return TableKind::kGpt;
      break;
    }
  }
  uint64_t extended_start = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr.data() + 446 + 16 * i;
    uint8_t type = e[4];
    if (type == 0) continue;
    if (IsExtended(type)) {
      if (extended_start == 0) extended_start = le32(e, 8);
      continue;
    }
    AddIfInside(device, {i + 1, le32(e, 8), le32(e, 12), type, {}}, parts, skipped);
  }
  // Logical partitions: a chain of extended boot records, each giving one partition relative
  // to itself and the next record relative to the extended partition's start.
  std::set<uint64_t> seen;
  uint64_t ebr = extended_start;
  int number = 5;
  std::vector<uint8_t> sector;
  while (ebr != 0 && number < 5 + kMaxLogical && seen.insert(ebr).second) {
    if (ebr >= device.sector_count || !ReadOne(device, ebr, &sector)) break;
    if (sector[510] != 0x55 || sector[511] != 0xAA) break;
    const uint8_t* e0 = sector.data() + 446;
    const uint8_t* e1 = sector.data() + 462;
    if (e0[4] != 0 && !IsExtended(e0[4])) {
      AddIfInside(device, {number++, ebr + le32(e0, 8), le32(e0, 12), e0[4], {}}, parts, skipped);
    }
    ebr = IsExtended(e1[4]) && le32(e1, 8) != 0 ? extended_start + le32(e1, 8) : 0;
  }
  return TableKind::kMbr;
}

}  // namespace korvalin::disk

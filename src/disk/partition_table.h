// MBR and GPT partition tables, read from the raw sectors of a whole disk or a whole-disk
// image, so that a disk image works even where the system shows no partitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/sector_device.h"

namespace korvalin::disk {

struct TablePartition {
  int number = 0;          // 1..4 primary, 5.. logical (MBR); 1.. (GPT)
  uint64_t start = 0;      // first sector (device sectors)
  uint64_t count = 0;      // sectors
  uint8_t mbr_type = 0;    // MBR type byte; 0 for GPT entries
  std::string gpt_type;    // GPT type GUID as text; empty for MBR entries
};

enum class TableKind { kNone, kMbr, kGpt };

// Reads the partition table of `device` (sector 0, extended boot records, GPT header and
// entries). Entries that lie beyond the device or have no sectors are left out; chains of
// extended records that loop or run past 128 entries end. kNone when sector 0 carries no
// table, or when it is the boot sector of a file system (a partition image).
// `skipped` (when given) gets one line for each entry left out and why (no sectors, past the
// end of the source, a GPT entry that ends before it starts).
TableKind ReadPartitionTable(SectorDevice& device, std::vector<TablePartition>* parts,
                             std::vector<std::string>* skipped = nullptr);

}  // namespace korvalin::disk

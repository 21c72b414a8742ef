// Turning a SOURCE operand of the command line into the partitions to scan: an image file, a
// block device, disk:N or disk:N:START:COUNT. A whole disk or whole-disk image with a partition
// table becomes one entry per partition; anything else is one entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/file_recovery_parse.h"

namespace korvalin::combined {

struct Partition {
  std::filesystem::path device;  // image file or device node
  bool is_image = false;         // an ordinary file
  bool whole_image = false;      // the whole image file is the partition
  int number = 0;                // partition number in the table; 0 for the whole source
  uint64_t start = 0;            // first sector on `device`
  uint64_t count = 0;            // sectors
  uint32_t sector_size = 512;
  bool gap = false;  // sectors no partition of the table covers (deep scans carve them too)

  // "x.img", "x.img#2", "/dev/sdb1".
  std::string Label(const std::string& source) const;
};

// Fills `parts`; false with a one-line reason (no such file, a folder, unreadable, smaller
// than 16 KiB) when the source cannot be used.
// With `with_gaps`, a partitioned source also yields its unpartitioned stretches of 16 KiB or
// more, after the partitions.
// `skipped` (when given) names each partition-table entry that was left out, and why.
bool ResolveSource(const std::string& source, std::vector<Partition>* parts, std::string* error,
                   bool with_gaps = false, std::vector<std::string>* skipped = nullptr);

// The one partition of sectors [start, start + count) of disk number `disk` (what "disk:N:START:
// COUNT" resolves to); false with a one-line reason.
bool ResolveDiskRange(int disk, uint64_t start, uint64_t count, std::vector<Partition>* parts,
                      std::string* error);

// Reads "disk:N" or "disk:N:START:COUNT" (`ranged` says which; COUNT above 0). False for
// anything else.
bool ParseDiskSpec(const std::string& source, int* disk, uint64_t* start, uint64_t* count,
                   bool* ranged);

// Reads the 16 KiB that the engine factory classifies.
int ReadProbeArea(const Partition& p, std::vector<uint8_t>* probe);

}  // namespace korvalin::combined

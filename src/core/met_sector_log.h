// The sectors a deep scan met that an engine works on only when the scan ends (file records,
// directory sectors, boot sectors), kept in a file beside the engine's catalogue: appended at
// every checkpoint, read back when the scan is continued, so that a scan stopped or killed and
// continued knows every sector the whole scan met. A sector met twice (before and after a
// checkpoint that a crash undid) is listed twice; readers drop repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvalin::core {

struct MetSector {
  uint64_t lba = 0;
  uint32_t number = 0;  // engine-defined (an NTFS record number, a FAT cluster)
  uint16_t flags = 0;   // engine-defined
  uint16_t kind = 0;    // engine-defined
};

// The file: an 8-byte mark, then 16-byte entries (lba u64, number u32, flags u16, kind u16).
// `met` in order of their sectors, each sector once (a scan continued after a stop may have met
// some twice).
std::vector<MetSector> SortedBySector(std::vector<MetSector> met);

class MetSectorLog {
 public:
  // A new list at `path` (a file left there is removed), or with `reopen` the list a saved
  // scan wrote there, up to its last whole entry (none when the file is missing or foreign).
  void Open(const std::filesystem::path& path, bool reopen);
  void Add(const MetSector& sector) { entries_.push_back(sector); }
  // Appends the entries added since the last save. 0, or the write's error.
  int Save();
  const std::vector<MetSector>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::filesystem::path path_;
  std::vector<MetSector> entries_;
  size_t saved_ = 0;
};

}  // namespace korvalin::core

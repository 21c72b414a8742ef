/*
 * Turns a source string into Partition entries. ResolveSource reduces a disk:N spec or an IMAGE#N
 * suffix to a path, and ResolvePath checks that path, opens it and reads its partition table. A
 * ranged source yields one entry. Otherwise there is one entry per table partition, or the whole
 * source when there is no table, and with with_gaps the uncovered stretches follow the partitions.
 */
#include "combined/scan_source.h"

#include <algorithm>
#include <charconv>

#include "combined/file_systems.h"
#include "disk/partition_table.h"
#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::combined {

std::string Partition::Label(const std::string& source) const {
  // A gap's label carries its range: x.img with start 2048 and count 4096 gives "x.img (free
  // sectors 2048+4096)".
  if (gap) {
    return source + " (free sectors " + std::to_string(start) + "+" + std::to_string(count) + ")";
  }
  if (number == 0) return source;
  const std::string suffix = "#" + std::to_string(number);
  // Example: source "x.img#2" for partition 2 stays as is, while "x.img" becomes "x.img#2".
  if (source.ends_with(suffix)) return source;  // named so on the command line
  return source + suffix;
}

namespace {

bool ParseU64(const std::string& text, uint64_t* value) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // The whole text must be digits: "12a" stops early and is refused, as is an empty string.
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

}  // namespace

bool ParseDiskSpec(const std::string& source, int* disk, uint64_t* start, uint64_t* count,
                   bool* ranged) {
  std::vector<std::string> parts;
  size_t pos = 0;
  // Splits at every colon: "disk:1:2048:100" gives four parts and "disk:3" gives two. The last
  // part runs to the end, because a length of npos - pos takes the rest.
  while (true) {
    size_t colon = source.find(':', pos);
    parts.push_back(source.substr(pos, colon - pos));
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  uint64_t n = 0;
  if (parts.size() != 2 && parts.size() != 4) return false;
  if (!ParseU64(parts[1], &n) || n > 1000000) return false;
  *disk = static_cast<int>(n);
  *ranged = parts.size() == 4;
  // START is checked against the disk's size only later, in ResolvePath.
  if (*ranged) return ParseU64(parts[2], start) && ParseU64(parts[3], count) && *count > 0;
  return true;
}

namespace {

// The partitions of the image file or block device at `path`: with `ranged`, the one range;
// else partition `wanted_number` of its table (0: every partition, and with `with_gaps` the
// stretches between them), or the whole source when it has no table.
bool ResolvePath(const std::filesystem::path& path, bool ranged, uint64_t range_start,
                 uint64_t range_count, int wanted_number, std::vector<Partition>* parts,
                 std::string* error, bool with_gaps, std::vector<std::string>* skipped) {
  parts->clear();
  if (!platform::Exists(path)) {
    *error = "no such file or device";
    return false;
  }
  if (platform::IsDirectory(path)) {
    *error = "is a folder, not an image file or a device";
    return false;
  }
  // A pipe, a socket or a character device is refused before it is opened: opening a pipe
  // waits for a writer, and none of them has sectors to read again.
  if (!platform::IsFileOrBlockDevice(path)) {
    *error = "is neither an image file nor a block device";
    return false;
  }
  disk::SectorDevice device;
  int rc = disk::OpenDevicePath(path, &device);
  if (rc != kOk) {
    *error = "cannot open for reading: " + ErrorText(rc);
    return false;
  }
  bool is_image = !platform::IsBlockDevice(device.handle);
  uint64_t bytes = device.sector_count * device.sector_size;
  // A source smaller than the probe area cannot be classified, so it is refused.
  if (bytes < core::kProbeSize) {
    *error = "too small to hold a file system (" + std::to_string(bytes) +
             " bytes; at least 16 KiB needed)";
    return false;
  }
  Partition whole;
  whole.device = path;
  whole.is_image = is_image;
  whole.sector_size = device.sector_size;
  if (ranged) {
    // Written as a subtraction so that start + count cannot overflow: with 1000 sectors, start 900
    // with count 100 fits, and count 101 does not.
    if (range_start >= device.sector_count || range_count > device.sector_count - range_start) {
      *error = "the range " + std::to_string(range_start) + "+" + std::to_string(range_count) +
               " lies beyond the disk's " + std::to_string(device.sector_count) + " sectors";
      return false;
    }
    whole.start = range_start;
    whole.count = range_count;
    parts->push_back(whole);
    return true;
  }
  whole.count = device.sector_count;
  // Only an image file counts as a whole image; a whole block device keeps whole_image false.
  whole.whole_image = is_image;
  std::vector<disk::TablePartition> table;
  // An empty table counts as none. The whole source becomes one entry, and a requested partition
  // number is then an error.
  if (disk::ReadPartitionTable(device, &table, skipped) == disk::TableKind::kNone ||
      table.empty()) {
    if (wanted_number != 0) {
      *error = "has no partition table, so no partition " + std::to_string(wanted_number);
      return false;
    }
    parts->push_back(whole);
    return true;
  }
  const auto add_entry = [&](const disk::TablePartition& t) {
    Partition p = whole;
    p.whole_image = false;
    p.number = t.number;
    p.start = t.start;
    p.count = t.count;
    parts->push_back(p);
  };
  if (wanted_number != 0) {
    for (const auto& t : table) {
      // The first table entry with the wanted number wins, and later duplicates are ignored.
      if (t.number != wanted_number) continue;
      add_entry(t);
      return true;
    }
    *error = "its partition table has no partition " + std::to_string(wanted_number);
    return false;
  }
  for (const auto& t : table) add_entry(t);
  if (with_gaps) {
    // The stretches between and around the partitions, in disk order (extended partitions
    // overlap their logical ones: coverage is merged).
    std::vector<std::pair<uint64_t, uint64_t>> used;
    // Half-open [start, end) intervals, sorted by start so that the walk below goes in disk order.
    for (const auto& t : table) used.emplace_back(t.start, t.start + t.count);
    std::sort(used.begin(), used.end());
    // Stretches shorter than the probe area are dropped: for 16 KiB with 512-byte sectors, that is
    // 32 sectors.
    const uint64_t min_gap = core::kProbeSize / device.sector_size;
    uint64_t at = 1;  // sector 0 holds the table
    auto add_gap = [&](uint64_t from, uint64_t to) {
      if (to <= from || to - from < min_gap) return;
      Partition g = whole;
      g.whole_image = false;
      g.gap = true;
      g.start = from;
      g.count = to - from;
      parts->push_back(g);
    };
    for (const auto& [first, end] : used) {
      // Clamping to the device's end keeps an entry reaching past it from making a gap beyond the
      // source.
      add_gap(at, std::min(first, device.sector_count));
      // max keeps at from moving back. An extended partition [2048, 100000) followed by its
      // logical [4096, 50000) leaves at at 100000, so no gap is reported inside it.
      at = std::max(at, end);
    }
    add_gap(at, device.sector_count);
  }
  return true;
}

}  // namespace

bool ResolveSource(const std::string& source, std::vector<Partition>* parts, std::string* error,
                   bool with_gaps, std::vector<std::string>* skipped) {
  parts->clear();
  std::filesystem::path path;
  uint64_t range_start = 0, range_count = 0;
  bool ranged = false;
  if (source.starts_with("disk:")) {
    int disk = 0;
    if (!ParseDiskSpec(source, &disk, &range_start, &range_count, &ranged)) {
      *error = "not a disk source: expected disk:N or disk:N:START:COUNT";
      return false;
    }
    path = platform::DiskDevicePath(disk);
    if (path.empty()) {
      *error = "there is no disk " + std::to_string(disk) + " (see the list of disks)";
      return false;
    }
  } else {
    path = source;
  }
  // "IMAGE#N" (or "/dev/sdb#N"), as scan and probe label a partition: partition N of the table,
  // unless a file of that very name exists.
  int wanted_number = 0;
  // The suffix is tried only when the full source does not exist, so a file really named x.img#2
  // is opened as it is.
  if (const size_t hash = source.rfind('#');
      hash != std::string::npos && hash + 1 < source.size() && !platform::Exists(path)) {
    uint64_t n = 0;
    // Example: "x.img#2" with x.img present gives path x.img and partition 2. A number outside 1
    // to 1024, or a missing prefix, leaves the path unchanged, and that path then fails as no such
    // file.
    if (ParseU64(source.substr(hash + 1), &n) && n >= 1 && n <= 1024 &&
        platform::Exists(source.substr(0, hash))) {
      path = source.substr(0, hash);
      wanted_number = static_cast<int>(n);
    }
  }
  return ResolvePath(path, ranged, range_start, range_count, wanted_number, parts, error, with_gaps,
                     skipped);
}

bool ResolveDiskRange(int disk, uint64_t start, uint64_t count, std::vector<Partition>* parts,
                      std::string* error) {
  const std::filesystem::path path = platform::DiskDevicePath(disk);
  if (path.empty()) {
    *error = "there is no disk " + std::to_string(disk) + " (see the list of disks)";
    return false;
  }
  // A range never reads the table, so there are no gaps and no skipped entries.
  return ResolvePath(path, /*ranged=*/true, start, count, 0, parts, error, false, nullptr);
}

int ReadProbeArea(const Partition& p, std::vector<uint8_t>* probe) {
  disk::SectorDevice device;
  int rc = disk::OpenDevicePath(p.device, &device);
  if (rc != kOk) return rc;
  return core::ReadBootArea(device, p.start, probe);
}

}  // namespace korvalin::combined

// `korvalin disks`: the disks, partitions and unallocated gaps that can be scanned.
#include <cstdio>
#include <memory>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "core/text_format.h"
#include "disk/partition_enumeration.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::app {

using core::FormatSize;

namespace {

// The word used in both the table's kind column and the JSON "kind" field; a value outside the
// three kinds falls through to "partition".
const char* KindName(disk::EntryKind kind) {
  switch (kind) {
    case disk::EntryKind::kPartition: return "partition";
    case disk::EntryKind::kGap: return "unallocated";
    case disk::EntryKind::kWholeDisk: return "disk";
  }
  return "partition";
}

// How `scan` is told about this entry.
std::string SourceOf(const disk::PartitionEntry& e) {
  // A partition is named by its device path and a whole disk as disk:N. A gap has no device, so it
  // is named by its range: a gap on disk 1 at sector 2048 of 4096 sectors gives
  // "disk:1:2048:4096", the form the scanning commands take.
  if (e.kind == disk::EntryKind::kPartition) return e.device;
  if (e.kind == disk::EntryKind::kWholeDisk) return fmt::format("disk:{}", e.disk_number);
  return fmt::format("disk:{}:{}:{}", e.disk_number, e.start, e.sector_count);
}

}  // namespace

std::function<int()> SetupDisks(CLI::App* sub) {
  // Held in a shared_ptr because CLI11 writes the flag after SetupDisks has returned, and the
  // returned lambda reads it only once parsing is done.
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "one JSON object per entry");
  return [json]() {
    disk::DiskMap map;
    if (!disk::EnumerateDisks(&map)) {
      fmt::print(stderr, "korvalin: cannot list the disks\n");
      return kExitFailure;
    }
    disk::EntryCursor cursor;
    disk::PartitionEntry e;
    if (!*json) {
      // The header goes out only for the table; JSON output is one object per line, so each line
      // parses alone.
      fmt::print("{:>3} {:<5} {:<16} {:>12} {:>12} {:>10}  {:<11} {:<6} {:<12} {}\n", "#",
                 "disk", "device", "start", "sectors", "size", "kind", "fs", "label",
                 "mounted on");
    }
    // NextEntry fills `e` and moves `cursor` on, until it returns false after the last entry.
    while (disk::NextEntry(map, &cursor, &e)) {
      if (*json) {
        nlohmann::json j = {{"number", e.number},
                            {"disk", e.disk_number},
                            {"kind", KindName(e.kind)},
                            {"device", e.device},
                            {"source", SourceOf(e)},
                            {"start", e.start},
                            {"sectors", e.sector_count},
                            {"size", e.total_bytes},
                            {"free", e.free_bytes},
                            {"partition_type", e.partition_type},
                            {"file_system", e.fs_name},
                            {"label", e.label},
                            {"mount_point", e.mount_point},
                            {"removable", e.removable}};
        // With the replace handler, a label or mount point that is not valid UTF-8 is written with
        // replacement characters instead of making dump throw.
        fmt::print("{}\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      } else {
        fmt::print("{:>3} {:<5} {:<16} {:>12} {:>12} {:>10}  {:<11} {:<6} {:<12} {}{}\n",
                   e.number, e.disk_number, SourceOf(e), e.start, e.sector_count,
                   FormatSize(e.total_bytes), KindName(e.kind), e.fs_name, e.label,
                   e.mount_point, e.removable ? "  (removable)" : "");
      }
    }
    // Disks that could not be opened are left out of the list; say why, and what would help.
    const std::vector<disk::UnopenableDisk> unopenable = disk::DisksThatCannotBeOpened(map);
    for (const disk::UnopenableDisk& d : unopenable) {
      // The cases are tried in order: a disk root could open gets the root hint, a disk refused
      // even to root gets the possible causes, and anything else gets the bare reason.
      if (d.RootWouldOpen()) {
        fmt::print(stderr, "korvalin: /dev/{}: cannot open: {} (reading disks needs root)\n",
                   d.name, ErrorText(d.error));
      } else if (d.RefusedToAdministrator()) {
        fmt::print(stderr,
                   "korvalin: /dev/{}: cannot open: the system refused it even to root: {} (a "
                   "container, a security module or a program holding the disk can do this)\n",
                   d.name, d.reason);
      } else {
        fmt::print(stderr, "korvalin: /dev/{}: cannot open: {}\n", d.name, d.reason);
      }
    }
    // Disks there were, and none could be listed: that is a failure, not an empty answer.
    return map.empty() && !unopenable.empty() ? kExitFailure : kExitOk;
  };
}

}  // namespace korvalin::app

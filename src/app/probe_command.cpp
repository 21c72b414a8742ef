// `korvalin probe SOURCE...`: the class of each source's boot area and what it says.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/commands.h"
#include "combined/scan_source.h"
#include "combined/engine_factory.h"
#include "combined/volume_extent.h"
#include "disk/sector_device.h"
#include "fat/boot_sector.h"
#include "ntfs/boot_sector.h"
#include "platform/error_codes.h"

namespace korvalin::app {

using combined::Partition;
using combined::ResolveSource;
using combined::ReadProbeArea;

namespace {

// The source is resolved into partitions without gaps, since a gap has no boot area to classify.
// Entries skipped from the partition table are warned about but do not fail the probe.
int ProbeOne(const std::string& source) {
  std::vector<Partition> parts;
  std::string error;
  std::vector<std::string> skipped;
  if (!ResolveSource(source, &parts, &error, /*with_gaps=*/false, &skipped)) {
    fmt::print(stderr, "korvalin: {}: {}\n", source, error);
    return kExitFailure;
  }
  for (const std::string& why : skipped) {
    fmt::print(stderr, "korvalin: {}: partition table: {}; it is left out\n", source, why);
  }
  int status = kExitOk;
  for (const Partition& p : parts) {
    std::vector<uint8_t> probe;
    // A partition whose first 16 KiB cannot be read is reported, and the rest are still probed;
    // the exit status becomes 1.
    int rc = ReadProbeArea(p, &probe);
    std::string label = p.Label(source);
    if (rc != kOk) {
      fmt::print(stderr, "korvalin: {}: cannot read the first 16 KiB: {}\n", label,
                 ErrorText(rc));
      status = kExitFailure;
      continue;
    }
    // The class comes from the probe bytes alone, and it picks which details follow.
    core::BootClass c = core::ClassifyBootArea(probe.data());
    fmt::print("{}: {}, {} sectors of {} bytes (start {})\n", label, core::BootClassName(c),
               p.count, p.sector_size, p.start);
    // The volume's own size is compared with what the source holds; a short source is warned about
    // on stderr, and the report still goes on.
    if (const combined::VolumeExtent v = combined::MeasureVolume(p); v.Short()) {
      fmt::print(stderr,
                 "korvalin: {}: the volume spans {} sectors but the source holds only {} of "
                 "them (a copy cut short?)\n",
                 label, v.claimed, v.held);
    }
    if (c == core::BootClass::kNtfs) {
      auto info = ntfs::ReadNtfsBootInfo(probe.data());
      // Widened to 64 bits before the multiply: 8 sectors per cluster of 512 bytes prints 4096.
      fmt::print("  cluster size {} bytes ({} sectors of {}), MFT at cluster {}, {} sectors\n",
                 uint64_t{info.sectors_per_cluster} * info.bytes_per_sector,
                 info.sectors_per_cluster, info.bytes_per_sector, info.mft_cluster,
                 info.total_sectors);
    } else if (c == core::BootClass::kFat) {
      auto b = fat::SummarizeFatBootSector(probe.data());
      fmt::print("  FAT{}, cluster size {} bytes, {} clusters, data start sector {}, ", b.fat_bits,
                 uint64_t{b.sectors_per_cluster} * b.bytes_per_sector, b.cluster_count,
                 b.data_start);
      // FAT32 keeps its root folder in a cluster chain, while FAT12 and FAT16 keep it in a fixed
      // area of a given number of entries.
      if (b.fat_bits == 32) {
        fmt::print("root cluster {}\n", b.root_cluster);
      } else {
        fmt::print("root at sector {} ({} entries)\n", b.root_sector, b.root_entries);
      }
    }
    // Printed only when the check has something to say.
    if (const std::string said = combined::BootDisagreement(p); !said.empty()) {
      fmt::print("  {}\n", said);
    }
  }
  return status;
}

}  // namespace

std::function<int()> SetupProbe(CLI::App* sub) {
  auto sources = std::make_shared<std::vector<std::string>>();
  sub->add_option("SOURCE", *sources, "image file, block device, or disk:N[:START:COUNT]")
      ->required();
  return [sources]() {
    int status = kExitOk;
    for (const auto& s : *sources) {
      // Every source is probed even after one fails; the exit status is 1 if any did.
      if (ProbeOne(s) != kExitOk) status = kExitFailure;
    }
    return status;
  };
}

}  // namespace korvalin::app

/*
 * Reads one MFT record and turns the first run of its first unnamed $DATA attribute into an
 * absolute sector. The record must be whole sectors, at most 64 KiB, and clusters must be whole
 * sectors.
 */
#include "ntfs/record_data_start.h"

#include <vector>

#include "ntfs/mft_record.h"
#include "ntfs/run_list.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

namespace {

constexpr uint32_t kDataAttribute = 0x80;

}  // namespace

bool RecordDataStart(disk::SectorDevice& device, uint64_t record_lba, uint32_t record_bytes,
                     uint32_t cluster_bytes, uint64_t partition_lba, uint64_t* first_sector) {
  const uint32_t ss = device.sector_size;
  if (ss == 0 || record_bytes == 0 || record_bytes % ss != 0 || record_bytes > 65536 ||
      cluster_bytes < ss || cluster_bytes % ss != 0) {
    return false;
  }
  std::vector<uint8_t> record(record_bytes);
  uint32_t got = 0;
  if (disk::ReadSectors(record_bytes / ss, device, record.data(), record_lba, ss, &got) != kOk ||
      got != record_bytes / ss) {
    return false;
  }
  if (!HasFileSignature(record.data(), record.size()) ||
      !ApplyFixups(record.data(), record.size())) {
    return false;
  }
  AttributeWalker walker(record.data(), record.size());
  AttributeView a;
  while (walker.Next(&a)) {
    // Only the first unnamed $DATA attribute decides the result. If it is resident or starts past
    // VCN 0, the answer is false and no further attribute is searched.
    if (a.type != kDataAttribute || a.name_length != 0) continue;
    if (!a.non_resident || a.LowestVcn() != 0) return false;
    std::vector<DataRun> runs;
    if (DecodeRunList(a, &runs) == 0 || runs[0].sparse) return false;
    *first_sector = partition_lba + runs[0].lcn * (cluster_bytes / ss);
    return true;
  }
  return false;
}

}  // namespace korvalin::ntfs

// Reads the whole MFT of an NTFS image the way the quick scan does (1024-record chunks through
// the MFT's run list) and the same number of bytes as one plain sequential read from the MFT's
// first sector, alternately, and prints the median rate of each.
//
//   ntfs_mft_read_bench IMAGE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "disk/sector_device.h"
#include "ntfs/volume.h"
#include "platform/error_codes.h"

using namespace korvalin;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [ROUNDS]\n", argv[0]);
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  disk::SectorDevice device;
  ntfs::NtfsVolume volume;
  if (disk::OpenImageDevice(argv[1], &device) != kOk ||
      volume.Open(&device, 0, device.sector_count) != kOk || volume.mft_runs().empty()) {
    std::fprintf(stderr, "not an NTFS image: %s\n", argv[1]);
    return 1;
  }
  const uint64_t records = volume.RecordCount();
  const size_t chunk = size_t{1024} * volume.record_size();
  const uint64_t bytes = records * volume.record_size();
  const uint64_t first_sector = volume.RecordSector(0);
  std::vector<uint8_t> buffer(chunk);
  std::vector<double> mft_rates, seq_rates;
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < rounds; ++round) {
    auto read_mft = [&] {
      for (uint64_t off = 0; off < bytes; off += chunk) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk, bytes - off));
        if (volume.ReadMft(off, n, buffer.data()) != kOk) std::exit(1);
      }
    };
    auto read_sequential = [&] {
      uint64_t left = bytes, lba = first_sector;
      while (left > 0 && lba < device.sector_count) {
        uint32_t n = static_cast<uint32_t>(
            std::min<uint64_t>({chunk, left, (device.sector_count - lba) * 512}) / 512);
        uint32_t got = 0;
        if (disk::ReadSectors(n, device, buffer.data(), lba, 512, &got) != kOk) std::exit(1);
        lba += n;
        left -= uint64_t{n} * 512;
      }
    };
    // Alternate which read goes first, so that neither always profits from the other.
    Clock::duration mft_time, seq_time;
    for (int k = 0; k < 2; ++k) {
      auto t0 = Clock::now();
      if ((round + k) % 2 == 0) {
        read_mft();
        mft_time = Clock::now() - t0;
      } else {
        read_sequential();
        seq_time = Clock::now() - t0;
      }
    }
    double mb = bytes / 1048576.0;
    mft_rates.push_back(mb / std::chrono::duration<double>(mft_time).count());
    seq_rates.push_back(mb / std::chrono::duration<double>(seq_time).count());
  }
  double mft = Median(mft_rates), seq = Median(seq_rates);
  std::printf("MFT: %llu records, %.1f MiB in %zu run(s)\n",
              static_cast<unsigned long long>(records), bytes / 1048576.0,
              volume.mft_runs().size());
  std::printf("MFT read through its runs: %.0f MiB/s (median of %d)\n", mft, rounds);
  std::printf("sequential read, same bytes: %.0f MiB/s (median of %d)\n", seq, rounds);
  std::printf("ratio: %.0f %%\n", 100.0 * mft / seq);
  return 0;
}

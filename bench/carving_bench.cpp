// How fast the carving engine goes through a disk: 1 GiB of an image of real files at sector
// boundaries with gaps of random bytes and zeros (tools/fixtures/carving_image.sh, the same
// layout the tests use, repeated), read from the page cache in 64 KiB chunks and handed sector
// by sector to CarveAtSector, skipping ahead by the advance it reports, as the combined deep
// engine does. For comparison, the same chunk reads alone.
//
//   cmake -S . -B build-bench -G Ninja -DKORVALIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench carving_bench && build-bench/bench/carving_bench
//
// The image is made on first use under build-bench/fixtures/carving_1024/ (about a minute);
// KV_CARVING_IMAGE names another one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scan_log_store.h"
#include "disk/sector_device.h"
#include "filetype/file_type_recovery.h"
#include "platform/error_codes.h"

namespace {

namespace fs = std::filesystem;
using korvalin::filetype::CFileTypeRecovery;
namespace disk = korvalin::disk;

constexpr int kImageMiB = 1024;

fs::path SourceDir() { return fs::path(__FILE__).parent_path().parent_path(); }

fs::path ImagePath() {
  if (const char* env = std::getenv("KV_CARVING_IMAGE")) return env;
  fs::path fixtures = SourceDir() / "build-bench" / "fixtures";
  fs::path image = fixtures / ("carving_" + std::to_string(kImageMiB)) / "carving.img";
  if (!fs::exists(image)) {
    fs::create_directories(fixtures);
    std::string cmd = "bash '" + (SourceDir() / "tools/fixtures/carving_image.sh").string() +
                      "' '" + fixtures.string() + "' " + std::to_string(kImageMiB);
    std::fprintf(stderr, "making %s\n", image.c_str());
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return image;
}

// The scan-log folder of the benchmark's catalogues, removed at the end.
struct ScanLog {
  ScanLog() {
    char pattern[] = "/tmp/carving_bench.XXXXXX";
    dir = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    korvalin::core::ScanLogStore::ResetForTesting();
  }
  ~ScanLog() { fs::remove_all(dir); }
  fs::path dir;
};

// Reads the image once so that the timed passes come from the page cache.
void WarmUp(disk::SectorDevice& device) {
  static bool warm = false;
  if (warm) return;
  std::vector<uint8_t> chunk(disk::kChunkSize);
  const uint64_t per_chunk = disk::kChunkSize / device.sector_size;
  for (uint64_t s = 0; s < device.sector_count; s += per_chunk) {
    uint32_t n = static_cast<uint32_t>(std::min(per_chunk, device.sector_count - s));
    uint32_t got = 0;
    disk::ReadSectors(n, device, chunk.data(), s, device.sector_size, &got);
  }
  warm = true;
}

void CarveImage(benchmark::State& state) {
  static ScanLog log;
  disk::SectorDevice device;
  fs::path image = ImagePath();
  if (disk::OpenImageDevice(image, &device) != korvalin::kOk) {
    state.SkipWithError("cannot open the image");
    return;
  }
  WarmUp(device);
  const uint32_t ss = device.sector_size;
  const uint64_t total = device.sector_count;
  const uint64_t per_chunk = disk::kChunkSize / ss;
  std::vector<uint8_t> chunk(disk::kChunkSize);
  uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    korvalin::core::ScanLogStore::Instance().StartNewScanFolder();
    auto engine = std::make_unique<CFileTypeRecovery>();
    engine->OpenImage(image, 0);
    found = 0;
    state.ResumeTiming();
    uint64_t offset = 0;
    while (offset < total) {
      uint32_t n = static_cast<uint32_t>(std::min(per_chunk, total - offset));
      uint32_t got = 0;
      disk::ReadSectors(n, device, chunk.data(), offset, ss, &got);
      uint64_t i = 0;
      while (i < got) {
        uint64_t step = 1;
        engine->CarveAtSector(ss, chunk.data() + i * ss, ss, offset + i, offset + i, total, -1,
                              device, &step, &found);
        i += step;
      }
      offset += std::max<uint64_t>(i, n);
    }
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total * ss));
  state.counters["files"] = static_cast<double>(found);
}

void ReadImageOnly(benchmark::State& state) {
  disk::SectorDevice device;
  if (disk::OpenImageDevice(ImagePath(), &device) != korvalin::kOk) {
    state.SkipWithError("cannot open the image");
    return;
  }
  WarmUp(device);
  const uint32_t ss = device.sector_size;
  const uint64_t per_chunk = disk::kChunkSize / ss;
  std::vector<uint8_t> chunk(disk::kChunkSize);
  for (auto _ : state) {
    for (uint64_t s = 0; s < device.sector_count; s += per_chunk) {
      uint32_t n = static_cast<uint32_t>(std::min(per_chunk, device.sector_count - s));
      uint32_t got = 0;
      disk::ReadSectors(n, device, chunk.data(), s, ss, &got);
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * device.sector_count * ss));
}

BENCHMARK(CarveImage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ReadImageOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

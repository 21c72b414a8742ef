// How fast sectors that start no known file are identified: the question the carving engine
// asks of nearly every sector of a disk, and the stop test that length rules ask of every
// sector inside a file. Each iteration covers 1 GiB of 512-byte sectors held in memory (a
// 64 MiB buffer walked 16 times, refilled with fresh noise for each walk of the identification
// benchmark), either random bytes or zeros.
//
//   cmake -S . -B build-bench -G Ninja -DKORVALIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   ninja -C build-bench identify_bench && build-bench/bench/identify_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "filetype/identify.h"
#include "filetype/length_walk.h"

namespace {

using namespace korvalin::filetype;

constexpr uint32_t kSector = 512;
constexpr size_t kBufferBytes = 64u << 20;
constexpr int kPasses = 16;  // 16 × 64 MiB = 1 GiB per iteration

void FillNoise(std::vector<uint8_t>& v, uint64_t seed) {
  std::mt19937_64 gen(seed);
  for (size_t i = 0; i < v.size(); i += 8) {
    uint64_t x = gen();
    for (int b = 0; b < 8; ++b) v[i + b] = static_cast<uint8_t>(x >> (8 * b));
  }
}

const std::vector<uint8_t>& Sectors(bool random) {
  static const std::vector<uint8_t> zeros(kBufferBytes, 0);
  static const std::vector<uint8_t> noise = [] {
    std::vector<uint8_t> v(kBufferBytes);
    FillNoise(v, 20261212);
    return v;
  }();
  return random ? noise : zeros;
}

// Random data is drawn anew for every pass (outside the timing), so that an iteration sees
// 1 GiB of distinct noise; "longest" is the longest file carved from it, which must stay small.
void IdentifyAndMeasureSectors(benchmark::State& state, bool random) {
  std::vector<uint8_t> data = Sectors(random);
  MemorySectors memory(data, kSector);
  SectorSource source = memory.source();
  CarvingContext ctx;
  CarvedFile out;
  const uint64_t sectors = data.size() / kSector;
  uint64_t carved = 0;
  uint64_t longest = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {
      if (random) {
        state.PauseTiming();
        FillNoise(data, seed++);
        state.ResumeTiming();
      }
      for (uint64_t s = 0; s < sectors; ++s) {
        int rc = IdentifyAndMeasure(ctx, kSector, source, data.data() + s * kSector, kSector, s,
                                    ScanProgress{}, &out);
        if (rc == 0) {
          ++carved;
          longest = std::max(longest, out.length);
        }
        benchmark::DoNotOptimize(rc);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPasses * data.size());
  state.counters["carved"] = static_cast<double>(carved);
  state.counters["longest"] = static_cast<double>(longest);
}

void StopTestSectors(benchmark::State& state, bool random) {
  const std::vector<uint8_t>& data = Sectors(random);
  MemorySectors memory(data, kSector);
  CarvingContext ctx;
  ctx.AllocateBuffers();
  ctx.source = memory.source();
  const uint32_t per_batch = kBatchBytes / kSector;
  uint64_t stops = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < kPasses; ++pass) {
      for (size_t off = 0; off < data.size(); off += kBatchBytes) {
        ctx.current_sector = off / kSector;
        uint64_t length = 0;
        stops += NextHeaderStop(ctx, data.data() + off, per_batch, &length);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPasses * data.size());
  state.counters["stops"] = static_cast<double>(stops);
}

BENCHMARK_CAPTURE(IdentifyAndMeasureSectors, random, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IdentifyAndMeasureSectors, zeros, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopTestSectors, random, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopTestSectors, zeros, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

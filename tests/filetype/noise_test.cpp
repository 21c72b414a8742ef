// Noise and blank space are most of what a deep scan reads. A header test that fires on random
// bytes makes a junk file, and its length rule may swallow real files behind it; so over
// random data and over zeros, identification may find only short accidents, never a file
// longer than 64 KiB.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "carving_test_support.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;

struct Findings {
  uint64_t files = 0;
  uint64_t longest = 0;
  std::string longest_name;
};

Findings CarveEverySector(const std::vector<uint8_t>& data) {
  MemorySectors memory(data, kSector);
  SectorSource source = memory.source();
  CarvingContext ctx;
  Findings found;
  for (uint64_t s = 0; s < data.size() / kSector; ++s) {
    CarvedFile out;
    if (IdentifyAndMeasure(ctx, kSector, source, data.data() + s * kSector, kSector, s, {},
                           &out) != kOk) {
      continue;
    }
    ++found.files;
    if (out.length > found.longest) {
      found.longest = out.length;
      found.longest_name = out.name;
    }
  }
  return found;
}

TEST(Noise, RandomBytesAndZerosGiveNoLongFile) {
  constexpr size_t kBytes = 64u << 20;
  std::vector<uint8_t> noise(kBytes);
  std::mt19937_64 gen(20261213);
  for (size_t i = 0; i < noise.size(); i += 8) {
    uint64_t x = gen();
    for (int b = 0; b < 8; ++b) noise[i + b] = static_cast<uint8_t>(x >> (8 * b));
  }
  Findings random = CarveEverySector(noise);
  EXPECT_LE(random.longest, 64u * 1024) << random.longest_name;
  std::cout << "random: " << random.files << " accidental files, longest " << random.longest
            << " bytes\n";
  Findings zeros = CarveEverySector(std::vector<uint8_t>(kBytes, 0));
  EXPECT_EQ(zeros.files, 0u) << zeros.longest_name;
}

}  // namespace
}  // namespace korvalin::filetype

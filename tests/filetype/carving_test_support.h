// Helpers of the file-type tests: the real sample files of tools/fixtures/filetypes.sh, and
// disk images assembled in memory sector by sector.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "filetype/identify.h"
#include "support/test_support.h"

namespace korvalin::filetype::testing {

inline constexpr uint32_t kSector = 512;

inline std::filesystem::path SampleDir() {
  return korvalin::testing::EnsureFixture("filetypes.sh", "filetypes") / "filetypes";
}

inline std::vector<uint8_t> Sample(const std::string& name) {
  return korvalin::testing::ReadFileBytes(SampleDir() / name);
}

// A disk image being laid out from its first sector on.
class ImageBuilder {
 public:
  // Puts `bytes` at the next free sector, padded with zeros to a whole sector; returns the
  // sector where they start.
  uint64_t Place(std::span<const uint8_t> bytes) {
    uint64_t at = next_sector();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    bytes_.resize((bytes_.size() + kSector - 1) / kSector * kSector, 0);
    return at;
  }
  uint64_t PlaceZeros(uint64_t sectors) { return Place(std::vector<uint8_t>(sectors * kSector)); }
  uint64_t PlaceRandom(uint64_t sectors, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> noise(sectors * kSector);
    for (auto& b : noise) b = static_cast<uint8_t>(gen() >> 24);
    return Place(noise);
  }
  uint64_t next_sector() const { return bytes_.size() / kSector; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A sector that begins like an NTFS file record: file-system metadata that no file runs into.
inline std::vector<uint8_t> NtfsRecordSector() {
  std::vector<uint8_t> s(kSector, 0x11);
  std::memcpy(s.data(), "FILE0", 5);
  return s;
}

// Identifies and measures sector `sector` of `image`.
inline int Carve(CarvingContext& ctx, std::span<const uint8_t> image, uint64_t sector,
                 CarvedFile* out, const ScanProgress& progress = {}) {
  MemorySectors sectors(image, kSector);
  std::vector<uint8_t> head(kSector, 0);
  size_t from = static_cast<size_t>(sector * kSector);
  if (from < image.size()) {
    std::memcpy(head.data(), image.data() + from, std::min<size_t>(kSector, image.size() - from));
  }
  return IdentifyAndMeasure(ctx, kSector, sectors.source(), head.data(), head.size(), sector,
                            progress, out);
}

inline uint64_t RoundUp(uint64_t n) { return (n + kSector - 1) / kSector * kSector; }

}  // namespace korvalin::filetype::testing

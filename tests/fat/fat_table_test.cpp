// Volume layout and FAT entries: the fixture images against sleuthkit's fsstat, and small
// hand-made volumes.
#include "fat/fat_table.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "disk/little_endian.h"
#include "disk/sector_device.h"
#include "fat/fat_geometry.h"
#include "fat_test_util.h"
#include "platform/error_codes.h"

namespace korvalin::fat {
namespace {

using korvalin::testing::ReadFileBytes;
using korvalin::testing::RunShell;
using korvalin::testing::ShellQuote;
using korvalin::testing::TempDir;
using korvalin::testing::WriteFileBytes;

// Builds a pattern of the label, optional whitespace and one run of digits, and returns the first
// such number. The label is regex text, so callers escape characters such as "*". A missing label
// gives UINT64_MAX rather than 0, so a comparison with a derived value fails instead of passing by
// chance.
uint64_t FsstatNumber(const std::string& text, const std::string& label) {
  std::smatch m;
  std::regex re(label + "\\s*(\\d+)");
  if (!std::regex_search(text, m, re)) return UINT64_MAX;
  return std::stoull(m[1]);
}

TEST(FatLayout, AgreesWithFsstat) {
  struct Case {
    const char* image;
    FatType type;
    uint32_t root_sectors;
  };
  // The floppy has 224 root entries (14 sectors), mkfs.fat's FAT16 512 (32 sectors).
  for (Case c : {Case{"fat12.img", FatType::kFat12, 14}, Case{"fat16.img", FatType::kFat16, 32},
                 Case{"fat32.img", FatType::kFat32, 0}}) {
    SCOPED_TRACE(c.image);
    std::filesystem::path image = testing::FatFixtures() / c.image;
    std::vector<uint8_t> boot = ReadFileBytes(image);
    FatLayout l;
    ASSERT_TRUE(DeriveFatLayout(boot.data(), &l));
    auto fs = RunShell("fsstat " + ShellQuote(image.string()));
    EXPECT_EQ(l.type, c.type);
    EXPECT_EQ(l.root_sectors, c.root_sectors);
    // fsstat's data area begins where the fixed root directory does, so the root's sectors are
    // added to reach the first cluster; on FAT32 they are 0.
    EXPECT_EQ(l.data_start, FsstatNumber(fs.out, "\\* Data Area:") + l.root_sectors);
    // fsstat prints the range of cluster numbers, which starts at 2, so its last number is
    // cluster_count + 1. On the floppy, 2880 − 33 sectors give 2847 one-sector clusters, and the
    // last is cluster 2848.
    EXPECT_EQ(l.cluster_count + 1, FsstatNumber(fs.out, "Total Cluster Range: 2 -"));
    // FAT32 keeps its root directory in clusters, so there is no fixed root start to compare.
    if (c.type != FatType::kFat32) {
      EXPECT_EQ(l.root_start, FsstatNumber(fs.out, "Root Directory:"));
    }
  }
}

// A FAT12 volume in memory: 512-byte sectors, one sector per cluster, one reserved sector,
// two FATs of 9 sectors, 224 root entries.
std::vector<uint8_t> Floppy(uint32_t total_sectors, size_t image_sectors) {
  // total_sectors goes into the boot sector, while image_sectors sets how many bytes exist, so a
  // test can make an image shorter than its header claims. The fields are the standard boot-sector
  // offsets, ending in the 0x55 0xAA signature.
  std::vector<uint8_t> img(image_sectors * 512, 0);
  put_le16(img.data(), 11, 512);
  img[13] = 1;
  put_le16(img.data(), 14, 1);
  img[16] = 2;
  put_le16(img.data(), 17, 224);
  put_le16(img.data(), 19, static_cast<uint16_t>(total_sectors));
  put_le16(img.data(), 22, 9);
  img[510] = 0x55;
  img[511] = 0xAA;
  return img;
}

// Writes only the first FAT, which starts at byte 512, after the single reserved sector.
void PutFat12(std::vector<uint8_t>& img, uint32_t n, uint16_t v) {
  uint8_t* fat = img.data() + 512;
  // A 12-bit entry n starts at byte n × 1.5: for example, entry 7 is at byte 10 and entry 9 at
  // byte 13. An even entry takes the low 12 bits of the little-endian pair, and an odd one the
  // high 12. The shared nibble of the neighbouring entry is kept.
  size_t off = n + n / 2;
  uint16_t pair = le16(fat, off);
  pair = (n & 1) ? static_cast<uint16_t>((pair & 0x000F) | (v << 4))
                 : static_cast<uint16_t>((pair & 0xF000) | (v & 0x0FFF));
  put_le16(fat, off, pair);
}

TEST(FatTable, Fat12EntriesArePacked) {
  std::vector<uint8_t> img = Floppy(2880, 2880);
  // 2 → 3 → 4 → end; 5 and 6 free; 7 → 0x123; 8 bad; 9 → 2849 (one past the last cluster).
  const uint16_t values[] = {0xFF0, 0xFFF, 3, 4, 0xFFF, 0, 0, 0x123, 0xFF7, 2849};
  // Entries 0 and 1 are written too, so Entry is checked on the two reserved slots as well.
  for (uint32_t n = 0; n < 10; ++n) PutFat12(img, n, values[n]);
  TempDir dir;
  WriteFileBytes(dir / "f.img", img);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(dir / "f.img", &device), 0);
  FatLayout l;
  ASSERT_TRUE(DeriveFatLayout(img.data(), &l));
  ASSERT_EQ(l.type, FatType::kFat12);
  // One reserved sector, two FATs of 9 sectors and 14 root sectors.
  EXPECT_EQ(l.data_start, 1u + 18 + 14);
  FatTable fat(device, l, 1);
  for (uint32_t n = 0; n < 10; ++n) {
    uint32_t v = 0;
    ASSERT_EQ(fat.Entry(n, &v), 0);
    EXPECT_EQ(v, values[n]) << n;
  }
  EXPECT_EQ(fat.NextCluster(2), 3u);
  EXPECT_EQ(fat.NextCluster(4), kEndOfChain);
  EXPECT_EQ(fat.NextCluster(5), 6u) << "free data runs on into a free cluster";
  EXPECT_EQ(fat.NextCluster(6), kEndOfChain) << "but not into one in use";
  EXPECT_EQ(fat.NextCluster(7), 0x123u);
  EXPECT_EQ(fat.NextCluster(8), kEndOfChain) << "bad cluster";
  EXPECT_EQ(fat.NextCluster(9), kEndOfChain) << "past the last cluster";
  // A deleted file's data goes on in the next free cluster, consecutive or past clusters in use.
  EXPECT_EQ(fat.NextFreeCluster(5), 6u);
  // Cluster 10 was never written, so its zero entry marks it free.
  EXPECT_EQ(fat.NextFreeCluster(6), 10u) << "7, 8 and 9 are in use";
  // cluster_count + 1 is the last cluster, 2848 here.
  EXPECT_EQ(fat.NextFreeCluster(l.cluster_count + 1), kEndOfChain) << "no cluster follows the last";
}

TEST(FatTable, WindowNearTheEndOfASmallDeviceReadsWhatIsThere) {
  // The boot sector promises 2880 sectors; the device ends after 4 sectors of the first FAT.
  std::vector<uint8_t> img = Floppy(2880, 5);
  PutFat12(img, 2, 0xFFF);
  PutFat12(img, 1300, 0x456);  // byte 1950: third sector of the FAT
  TempDir dir;
  WriteFileBytes(dir / "f.img", img);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(dir / "f.img", &device), 0);
  FatLayout l;
  ASSERT_TRUE(DeriveFatLayout(img.data(), &l));
  FatTable fat(device, l, 1);
  uint32_t v = 0;
  EXPECT_EQ(fat.Entry(2, &v), 0);
  EXPECT_EQ(v, 0xFFFu);
  EXPECT_EQ(fat.Entry(1300, &v), 0);
  EXPECT_EQ(v, 0x456u);
  // Entry 2800 lies at byte 4200, inside the 4608-byte FAT but past the 2048 bytes of FAT the
  // device holds. Entry 6000 lies at byte 9000, outside the FAT itself.
  EXPECT_EQ(fat.Entry(2800, &v), kErrReadFault) << "beyond the device";
  EXPECT_EQ(fat.Entry(6000, &v), kErrInvalidParameter) << "beyond the FAT";
  // A failed read ends the chain instead of yielding a cluster number.
  EXPECT_EQ(fat.NextCluster(2800), kEndOfChain);
}

TEST(FatLayout, RefusesFieldsThatDescribeNoVolume) {
  // DeriveFatLayout is given only the boot-sector buffer, so one sector is enough.
  std::vector<uint8_t> good = Floppy(2880, 1);
  FatLayout l;
  ASSERT_TRUE(DeriveFatLayout(good.data(), &l));
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
  };
  for (Case c : {Case{"bytes per sector 0", 11, 0, 2}, Case{"bytes per sector 768", 11, 768, 2},
                 Case{"sectors per cluster 3", 13, 3, 1}, Case{"no FAT", 16, 0, 1},
                 Case{"no root entries", 17, 0, 2}, Case{"FAT size 0", 22, 0, 2},
                 Case{"total inside the FATs", 19, 20, 2}, Case{"no total", 19, 0, 2}}) {
    // Each case starts from a copy of the accepted header, so exactly one field is wrong.
    std::vector<uint8_t> b = good;
    if (c.width == 1) b[c.offset] = static_cast<uint8_t>(c.value);
    if (c.width == 2) put_le16(b.data(), c.offset, static_cast<uint16_t>(c.value));
    EXPECT_FALSE(DeriveFatLayout(b.data(), &l)) << c.what;
  }
}

}  // namespace
}  // namespace korvalin::fat

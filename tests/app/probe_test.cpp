// The boot-sector classification, on file systems made by the real formatting tools and on
// edited copies of their boot sectors, seen through the factory and `korvalin probe`.
#include <gtest/gtest.h>

#include <cstring>

#include "combined/engine_factory.h"
#include "core/fast_ext_recovery.h"
#include "fat/boot_sector.h"
#include "ntfs/boot_sector.h"
#include "support/test_support.h"

namespace korvalin {
namespace {

using core::BootClass;
using testing::EnsureFixture;
using testing::ReadFileBytes;
using testing::RunKorvalin;
using testing::ShellQuote;

// The folder holding the boot-sector fixtures; every test here reads its images from it.
std::filesystem::path Fixtures() { return EnsureFixture("boot_images.sh", "boot_tiny.img"); }

// Reads an image whole, then cuts it to kProbeSize or pads it with zeros, so even a short image
// yields a buffer of the full length the classifiers read.
std::vector<uint8_t> Head(const std::string& name) {
  auto bytes = ReadFileBytes(Fixtures() / name);
  bytes.resize(core::kProbeSize);
  return bytes;
}

// Each real image must land in its own class, and a buffer of kProbeSize zeros must fall to
// kOther, so an empty area is never taken for a file system.
TEST(Classify, RealFileSystems) {
  EXPECT_EQ(core::ClassifyBootArea(Head("boot_ntfs.img").data()), BootClass::kNtfs);
  EXPECT_EQ(core::ClassifyBootArea(Head("boot_fat12.img").data()), BootClass::kFat);
  EXPECT_EQ(core::ClassifyBootArea(Head("boot_fat16.img").data()), BootClass::kFat);
  EXPECT_EQ(core::ClassifyBootArea(Head("boot_fat32.img").data()), BootClass::kFat);
  EXPECT_EQ(core::ClassifyBootArea(Head("boot_ext4.img").data()), BootClass::kExt);
  std::vector<uint8_t> zeros(core::kProbeSize);
  EXPECT_EQ(core::ClassifyBootArea(zeros.data()), BootClass::kOther);
}

TEST(Classify, FatTypesFollowTheClusterCount) {
  EXPECT_EQ(fat::SummarizeFatBootSector(Head("boot_fat12.img").data()).fat_bits, 12);
  EXPECT_EQ(fat::SummarizeFatBootSector(Head("boot_fat16.img").data()).fat_bits, 16);
  EXPECT_EQ(fat::SummarizeFatBootSector(Head("boot_fat32.img").data()).fat_bits, 32);
  // The FAT12 image's root holds 224 entries, so its data starts at 1 + 18 + 14 = 33 sectors.
  auto floppy = fat::SummarizeFatBootSector(Head("boot_fat12.img").data());
  EXPECT_EQ(floppy.root_entries, 224u);
  EXPECT_EQ(floppy.data_start, 1u + 2 * 9 + 14);  // reserved + FATs + 224 × 32 / 512
}

TEST(Classify, NtfsSectorsPerClusterEdgeCases) {
  auto ntfs = Head("boot_ntfs.img");
  // Byte 13 is sectors per cluster: 128 is accepted, while each of 0, 3, 255 and 0xF4 must be
  // refused.
  ntfs[13] = 128;
  EXPECT_TRUE(ntfs::IsNtfsBootSector(ntfs.data()));
  for (uint8_t bad : {0, 3, 255, 0xF4}) {
    ntfs[13] = bad;
    EXPECT_FALSE(ntfs::IsNtfsBootSector(ntfs.data())) << int(bad);
  }
  // A valid sectors-per-cluster value is restored before bytes 11–12 are zeroed, so only bytes per
  // sector differs from the real sector.
  ntfs[13] = 8;
  ntfs[11] = 0;
  ntfs[12] = 0;  // bytes per sector 0 passes and reads as 512
  EXPECT_TRUE(ntfs::IsNtfsBootSector(ntfs.data()));
  EXPECT_EQ(ntfs::ReadNtfsBootInfo(ntfs.data()).bytes_per_sector, 512u);
}

TEST(Classify, BitLockerIsNeverFatAndNtfsIsNotFat) {
  // A valid FAT16 boot sector is the base of every edit below, so each rejection comes from the
  // edit alone.
  auto fat16 = Head("boot_fat16.img");
  EXPECT_TRUE(fat::IsFatBootSector(fat16.data()));
  auto bitlocker = fat16;
  // The marker goes into the 8-byte OEM name at offset 3; the sector must then fail the FAT check,
  // and the whole area must classify as kOther.
  std::memcpy(bitlocker.data() + 3, "-FVE-FS-", 8);
  EXPECT_FALSE(fat::IsFatBootSector(bitlocker.data()));
  EXPECT_EQ(core::ClassifyBootArea(bitlocker.data()), BootClass::kOther);
  auto signature = fat16;
  const uint8_t tail[30] = {0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1F, 0x2C};
  // A separate copy has the 30 bytes at offsets 480–509 overwritten, and IsFatBootSector must
  // refuse it as well.
  std::memcpy(signature.data() + 480, tail, 30);
  EXPECT_FALSE(fat::IsFatBootSector(signature.data()));

  // The NTFS image must fail the FAT check and still classify as kNtfs.
  auto ntfs = Head("boot_ntfs.img");
  EXPECT_FALSE(fat::IsFatBootSector(ntfs.data()));
  EXPECT_EQ(core::ClassifyBootArea(ntfs.data()), BootClass::kNtfs);
}

TEST(Factory, TinyImageGetsNoEngineAndExtGetsThePlaceholder) {
  // An image too small to probe and a path that does not exist both give a null engine.
  EXPECT_EQ(core::CreateEngineForImage(Fixtures() / "boot_tiny.img", 0, false), nullptr);
  EXPECT_EQ(core::CreateEngineForImage(Fixtures() / "missing.img", 0, false), nullptr);
  // The formatted and deep modes read any partition, ext included.
  EXPECT_NE(core::CreateEngineForImage(Fixtures() / "boot_ext4.img", 0, true), nullptr);
  // In the plain mode an ext4 image still gets an engine, but its scan returns 0 and it finds
  // nothing.
  auto ext = core::CreateEngineForImage(Fixtures() / "boot_ext4.img", 0, false);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Scan(nullptr), 0);
  EXPECT_EQ(ext->GetFoundCount(), 0u);
}

TEST(ProbeCommand, PrintsClassAndLayout) {
  auto dir = Fixtures();
  // One probe call takes several sources and prints a line for each, naming its class and, for
  // NTFS, where the MFT lies.
  auto r = RunKorvalin("probe " + ShellQuote((dir / "boot_ntfs.img").string()) + " " +
                       ShellQuote((dir / "boot_fat12.img").string()) + " " +
                       ShellQuote((dir / "boot_fat32.img").string()) + " " +
                       ShellQuote((dir / "boot_ext4.img").string()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("boot_ntfs.img: NTFS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MFT at cluster"), std::string::npos);
  EXPECT_NE(r.out.find("boot_fat12.img: FAT"), std::string::npos);
  EXPECT_NE(r.out.find("FAT12"), std::string::npos);
  EXPECT_NE(r.out.find("FAT32"), std::string::npos);
  EXPECT_NE(r.out.find("boot_ext4.img: ext"), std::string::npos);
}

TEST(ProbeCommand, BadSourcesGiveOneLineAndStatus1) {
  auto dir = Fixtures();
  struct Case {
    std::string source;
    std::string reason;
  } cases[] = {
      {(dir / "missing.img").string(), "no such file"},
      {dir.string(), "is a folder"},
      {(dir / "boot_tiny.img").string(), "too small"},
      {"disk:999999", "there is no disk"},
      {"disk:x", "not a disk source"},
  };
  // Each bad source must fail with status 1, name both itself and the reason on stderr, and print
  // nothing to stdout.
  for (const auto& c : cases) {
    auto r = RunKorvalin("probe " + ShellQuote(c.source));
    EXPECT_EQ(r.status, 1) << c.source;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.source), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // Usage errors (no source, an unknown option) give status 2, kept apart from the status 1 of a
  // bad source, while --version succeeds.
  EXPECT_EQ(RunKorvalin("probe").status, 2);
  EXPECT_EQ(RunKorvalin("--bogus").status, 2);
  EXPECT_EQ(RunKorvalin("--version").status, 0);
}

}  // namespace
}  // namespace korvalin

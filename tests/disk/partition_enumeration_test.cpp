// Enumeration and imaging on real block devices: a partitioned image attached to a loop
// device. Where loop devices cannot be made, the tests say so and are skipped.
#include "disk/partition_enumeration.h"

#include <gtest/gtest.h>

#include "disk/image_creation.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace korvalin::disk {
namespace {

using testing::EnsureFixture;
using testing::LoopDisk;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Returns the entry list of the first disk holding an entry whose device is node itself or starts
// with node followed by p, as the loop device's partitions do; returns empty when no disk matches.
std::vector<PartitionEntry> EntriesOf(const DiskMap& map, const std::string& node) {
  for (const auto& [disk, entries] : map) {
    for (const auto& e : entries) {
      if (e.device == node || e.device.starts_with(node + "p")) return entries;
    }
  }
  return {};
}

class LoopTest : public ::testing::Test {
 protected:
  // The shared fixture image is copied into this test's temporary directory, so tests that compare
  // against disk.img see a fresh copy; loop_ is declared after tmp_ and so is destroyed before it.
  void SetUp() override {
    auto dir = EnsureFixture("loop_disk.sh", "loop_disk.img");
    std::filesystem::copy_file(dir / "loop_disk.img", tmp_ / "disk.img");
    loop_ = std::make_unique<LoopDisk>(tmp_ / "disk.img");
    if (!loop_->ok()) GTEST_SKIP() << "loop devices cannot be made here: " << loop_->why();
  }
  TempDir tmp_;
  std::unique_ptr<LoopDisk> loop_;
};

TEST_F(LoopTest, ListsPartitionsGapsAndTheirTypes) {
  DiskMap map;
  ASSERT_TRUE(EnumerateDisks(&map));
  auto entries = EntriesOf(map, loop_->device());
  // Two partitions and two gaps, in disk order.
  ASSERT_EQ(entries.size(), 4u);
  // NTFS at 2048: no gap before it (2048 − 63 is less than a cylinder of 16065 sectors).
  EXPECT_EQ(entries[0].kind, EntryKind::kPartition);
  EXPECT_EQ(entries[0].start, 2048u);
  EXPECT_EQ(entries[0].sector_count, 32768u);
  EXPECT_EQ(entries[0].partition_type, 7);
  EXPECT_EQ(entries[0].fs_name, "NTFS");
  EXPECT_EQ(entries[0].label, "SYSTEM");
  EXPECT_EQ(entries[0].device, loop_->device() + "p1");
  EXPECT_EQ(entries[0].partition_number, 1);
  // The gap between the partitions: [34816, 69632).
  EXPECT_EQ(entries[1].kind, EntryKind::kGap);
  EXPECT_EQ(entries[1].start, 34816u);
  EXPECT_EQ(entries[1].sector_count, 69632u - 34816u);
  EXPECT_EQ(entries[2].partition_type, 6);
  EXPECT_EQ(entries[2].fs_name, "FAT");
  EXPECT_EQ(entries[2].label, "PHOTOS");
  EXPECT_EQ(entries[2].start, 69632u);
  // After the last partition up to the last whole cylinder: 131072 sectors hold 8 cylinders.
  EXPECT_EQ(entries[3].kind, EntryKind::kGap);
  // 86016 is 69632 + 16384, the end of the second partition; 131072 / 16065 is about 8.15, so the
  // gap ends at 8 × 16065 = 128520.
  EXPECT_EQ(entries[3].start, 86016u);
  EXPECT_EQ(entries[3].start + entries[3].sector_count, 8u * 16065u);
  // Numbers are positions in the whole list, consecutive.
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].number, entries[0].number + static_cast<int>(i));
  }

  std::vector<PartitionEntry> vanished;
  loop_->Detach();
  // All four entries, gaps included, are expected as vanished once the loop device is gone.
  FindVanishedEntries(entries, &map, &vanished);
  EXPECT_EQ(vanished.size(), 4u);
}

TEST_F(LoopTest, MountedPartitionShowsItsMountPointAndFreeSpace) {
  auto mnt = tmp_ / "mnt";
  std::filesystem::create_directories(mnt);
  auto r = RunShell("ntfs-3g " + loop_->device() + "p1 " + ShellQuote(mnt.string()));
  if (r.status != 0) GTEST_SKIP() << "cannot mount through FUSE here: " << r.err;
  DiskMap map;
  EnumerateDisks(&map);
  // Unmounted straight after enumerating, before any assertion can end the test with the partition
  // still mounted.
  RunShell("umount " + ShellQuote(mnt.string()));
  auto entries = EntriesOf(map, loop_->device());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].mount_point, mnt.string());
  EXPECT_GT(entries[0].free_bytes, 0u);
  EXPECT_LT(entries[0].free_bytes, entries[0].total_bytes);
  EXPECT_EQ(entries[0].used_bytes, entries[0].total_bytes - entries[0].free_bytes);
  // Entry 2 is the FAT partition, which this test does not mount.
  EXPECT_TRUE(entries[2].mount_point.empty());
}

TEST_F(LoopTest, ImageOfAPartitionIsByteIdenticalToTheRange) {
  auto out = tmp_ / "p2.img";
  // Start and count of zero take the whole partition device, here 16384 sectors beginning at disk
  // sector 69632.
  ASSERT_EQ(CreateImage(loop_->device() + "p2", 0, 0, out, nullptr, nullptr), kOk);
  auto whole = ReadFileBytes(tmp_ / "disk.img");
  std::vector<uint8_t> range(whole.begin() + 69632 * 512, whole.begin() + (69632 + 16384) * 512);
  EXPECT_EQ(ReadFileBytes(out), range);
  // The same range taken from the whole disk.
  ASSERT_EQ(CreateImage(loop_->device(), 69632, 16384, tmp_ / "range.img", nullptr, nullptr), kOk);
  EXPECT_EQ(ReadFileBytes(tmp_ / "range.img"), range);
}

TEST(FindGaps, CylinderArithmetic) {
  auto part = [](uint64_t start, uint64_t count) {
    PartitionEntry e;
    e.start = start;
    e.sector_count = count;
    return e;
  };
  // A disk of exactly 1000 cylinders, with the first usable sector at 63. The cases drop gaps
  // shorter than a cylinder (1985 sectors before a partition at 2048, 10000 after it) and keep
  // 19937 before a partition at 20000 and 20000 at the end; an empty table is one gap to the
  // disk's end.
  const uint64_t disk = 1000 * 16065;
  struct Case {
    std::vector<PartitionEntry> parts;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
  } cases[] = {
      {{part(2048, disk - 2048 - 10000)}, {}},
      {{part(20000, disk - 20000 - 10000)}, {{63, 20000}}},
      {{part(2048, disk - 2048 - 20000)}, {{disk - 20000, disk}}},
      {{}, {{63, disk}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const auto& g : FindGaps(c.parts, disk, 63, 16065)) {
      got.emplace_back(g.start, g.start + g.sector_count);
    }
    EXPECT_EQ(got, c.gaps);
  }
}

TEST(PartitionType, FileSystemOverridesTheTableType) {
  // The detected file system wins over the table's type: NTFS gives 7, and vfat gives 11 or 6 by
  // its FAT version. ext4 keeps the table's 0x83, and a GUID type string with exFAT gives 0.
  EXPECT_EQ(PartitionTypeFor("0x83", "ntfs", ""), 7);
  EXPECT_EQ(PartitionTypeFor("0x7", "vfat", "FAT32"), 11);
  EXPECT_EQ(PartitionTypeFor("0xc", "vfat", "FAT16"), 6);
  EXPECT_EQ(PartitionTypeFor("0x83", "ext4", "1.0"), 0x83);
  EXPECT_EQ(PartitionTypeFor("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "exfat", ""), 0);
}

}  // namespace
}  // namespace korvalin::disk

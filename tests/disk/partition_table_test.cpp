// Partition tables read from raw sectors, on tables written by sfdisk, and on damaged ones.
#include "disk/partition_table.h"

#include <gtest/gtest.h>

#include "disk/little_endian.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace korvalin::disk {
namespace {

using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

// Opens the image as a sector device, stores the detected table kind through kind and returns each
// partition as number, start and count; a failed open is recorded but does not stop the test.
std::vector<std::tuple<int, uint64_t, uint64_t>> Read(const std::filesystem::path& image,
                                                      TableKind* kind) {
  SectorDevice device;
  EXPECT_EQ(OpenImageDevice(image, &device), kOk);
  std::vector<TablePartition> parts;
  *kind = ReadPartitionTable(device, &parts);
  std::vector<std::tuple<int, uint64_t, uint64_t>> got;
  for (const auto& p : parts) got.emplace_back(p.number, p.start, p.count);
  return got;
}

std::filesystem::path MakeTable(const TempDir& tmp, const std::string& name,
                                const std::string& script) {
  auto image = tmp / name;
  // Makes a 64 MiB file and feeds the script to sfdisk on its standard input.
  auto r = RunShell("truncate -s 64M " + ShellQuote(image.string()) + " && printf " +
                    ShellQuote(script) + " | sfdisk -q " + ShellQuote(image.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  return image;
}

TEST(PartitionTable, MbrWithLogicalPartitionsInAnExtendedOne) {
  TempDir tmp;
  auto image = MakeTable(tmp, "mbr.img",
                         "label: dos\nstart=2048, size=20480, type=7\n"
                         "start=22528, size=100000, type=5\nstart=24576, size=10240, type=6\n"
                         "start=36864, size=10240, type=83\n");
  TableKind kind;
  auto got = Read(image, &kind);
  EXPECT_EQ(kind, TableKind::kMbr);
  using T = std::tuple<int, uint64_t, uint64_t>;
  // The extended partition itself is not listed; its logical partitions are numbered from 5.
  EXPECT_EQ(got, (std::vector<T>{T{1, 2048, 20480}, T{5, 24576, 10240}, T{6, 36864, 10240}}));

  // An extended record whose "next" points at itself ends the chain instead of looping.
  auto bytes = ReadFileBytes(image);
  const size_t extended = 22528;
  // In the standard MBR layout the second 16-byte entry starts at 462, with the type at +4, the
  // start at +8 and the count at +12. In the first extended record that entry links to the next
  // record, and its start is relative to the extended partition.
  const uint32_t second_rel = le32(bytes.data(), extended * 512 + 462 + 8);
  const size_t second = (extended + second_rel) * 512;
  // The second record's link is rewritten to type 5 with that same relative start, so it names
  // itself.
  bytes[second + 462 + 4] = 0x05;
  put_le32(bytes.data(), second + 462 + 8, second_rel);
  put_le32(bytes.data(), second + 462 + 12, 1);
  WriteFileBytes(image, bytes);
  got = Read(image, &kind);
  EXPECT_EQ(got.size(), 3u);
}

TEST(PartitionTable, ProtectiveMbrLeadsToTheGpt) {
  TempDir tmp;
  auto image = MakeTable(tmp, "gpt.img",
                         "label: gpt\nstart=2048, size=20480, "
                         "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\nstart=40960, size=8192, "
                         "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
  TableKind kind;
  auto got = Read(image, &kind);
  EXPECT_EQ(kind, TableKind::kGpt);
  using T = std::tuple<int, uint64_t, uint64_t>;
  // Numbers follow the GPT entries, starting at 1.
  EXPECT_EQ(got, (std::vector<T>{T{1, 2048, 20480}, T{2, 40960, 8192}}));
}

TEST(PartitionTable, FileSystemsAndGarbageAreNoTable) {
  TempDir tmp;
  auto fat = tmp / "fat.img";
  ASSERT_EQ(RunShell("mkfs.fat -F 16 -C " + ShellQuote(fat.string()) + " 20480").status, 0);
  TableKind kind;
  EXPECT_TRUE(Read(fat, &kind).empty());
  EXPECT_EQ(kind, TableKind::kNone);
  // A table whose entries lie beyond the disk, or have no sectors, lists nothing of them.
  std::vector<uint8_t> bytes(1 << 20, 0);
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  bytes[446 + 4] = 0x07;
  put_le32(bytes.data(), 446 + 8, 1u << 30);
  put_le32(bytes.data(), 446 + 12, 100);
  bytes[462 + 4] = 0x06;
  put_le32(bytes.data(), 462 + 8, 100);
  put_le32(bytes.data(), 462 + 12, 1u << 30);  // cut at the disk's end
  WriteFileBytes(tmp / "odd.img", bytes);
  using T = std::tuple<int, uint64_t, uint64_t>;
  EXPECT_EQ(Read(tmp / "odd.img", &kind), (std::vector<T>{T{2, 100, 2048 - 100}}));
}

}  // namespace
}  // namespace korvalin::disk

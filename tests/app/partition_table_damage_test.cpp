// Damaged partition tables: the one bad entry is left out, the others are scanned, and the user
// is told which entry was skipped and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disk/little_endian.h"
#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(PartitionTableDamage, ABadEntryIsSkippedAndNamedAndTheOthersKept) {
  TempDir tmp;
  const fs::path disk = testing::EnsureFixture("cli_images.sh", "cli_disk.img") / "cli_disk.img";
  const std::vector<uint8_t> original = ReadFileBytes(disk);  // partitions at 2048 and 36864
  // A GPT copy of the same layout, made by sfdisk, with its second entry ending before it
  // starts.
  const fs::path gpt = tmp / "gpt.img";
  WriteFileBytes(gpt, original);
  ASSERT_EQ(RunShell("printf 'label: gpt\\nstart=2048, size=32768\\nstart=36864, size=32768\\n' | "
                     "sfdisk -q " + ShellQuote(gpt.string()))
                .status,
            0);
  std::vector<uint8_t> gpt_bytes = ReadFileBytes(gpt);
  uint8_t* entry2 = gpt_bytes.data() + 2 * 512 + 128;  // entries at sector 2
  put_le64(entry2, 40, 100);                          // last sector 100 < first 36864
  WriteFileBytes(gpt, gpt_bytes);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
    bool first_kept;   // the NTFS partition's file is listed
    bool second_kept;  // the FAT partition's file is listed
  };
  std::vector<uint8_t> zero_length = original;
  zero_length[446 + 2 * 16 + 4] = 0x07;  // a third entry: NTFS, at sector 100, no sectors
  put_le32(zero_length.data(), 446 + 2 * 16 + 8, 100);
  std::vector<uint8_t> cut(original.begin(), original.begin() + 30000 * 512);
  const Case cases[] = {
      {"an entry without sectors", zero_length, "partition 3 has no sectors; it is left out",
       true, true},
      {"a partition past the end of a cut image", cut,
       "partition 2 starts at sector 36864, past the end of the source (30000 sectors); it is "
       "left out",
       true, false},
      {"a GPT entry that ends before it starts", gpt_bytes,
       "partition 2 ends (sector 100) before it starts (sector 36864); it is left out", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = tmp / "damaged.img";
    WriteFileBytes(image, c.bytes);
    const auto r = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp / "data").string()) + " " +
                            ShellQuote(KV_BINARY) + " scan -q " + ShellQuote(image.string()));
    EXPECT_NE(r.err.find(std::string("partition table: ") + c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("ntfs file.bin") != std::string::npos, c.first_kept) << r.out;
    EXPECT_EQ(r.out.find("fat file.bin") != std::string::npos, c.second_kept) << r.out;
  }
}

}  // namespace
}  // namespace korvalin

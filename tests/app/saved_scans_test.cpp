// `korvalin scans` and `korvalin forget` over an index of saved scans written here.
#include <gtest/gtest.h>

#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Builds a scan index by hand under XDG_DATA_HOME, then runs the scans and forget commands over
// it.
TEST(SavedScans, ListedAndForgotten) {
  TempDir tmp;
  auto dir = tmp / "Korvalin Pro" / "ScanLog";
  std::filesystem::create_directories(dir / "3");
  // A file inside the scan's folder, so forget has to remove a folder that is not empty.
  testing::WriteFileBytes(dir / "3" / "File_Type_0_x", {1});
  core::ScanEntry e;
  e.disk_number = core::kImageDiskNumber;
  e.count = 2000;
  e.sectors_done = 500;
  e.files_found = 42;
  e.image_path = "/images/old disk.img";
  e.folder = (dir / "3").string() + "/";
  // The index is an 8-byte value (3 here) followed by one encoded entry of kScanEntrySize bytes.
  std::vector<uint8_t> index(8 + core::kScanEntrySize);
  put_le64(index.data(), 0, 3);
  e.Encode(index.data() + 8);
  testing::WriteFileBytes(dir / "config", index);

  std::string env = "XDG_DATA_HOME=" + ShellQuote(tmp.path().string()) + " " +
                    ShellQuote(KV_BINARY) + " ";
  auto r = RunShell(env + "scans");
  ASSERT_EQ(r.status, 0) << r.err;
  // 500 of 2000 sectors done must print as 25% scanned.
  EXPECT_NE(r.out.find("/images/old disk.img: 25% scanned, 42 files found"), std::string::npos)
      << r.out;
  r = RunShell(env + "scans --json");
  EXPECT_NE(r.out.find("\"files_found\":42"), std::string::npos) << r.out;

  // Forgetting a path that has no saved scan fails with status 1; forgetting the matching path
  // removes the scan's folder, and the list then reads empty.
  r = RunShell(env + "forget /images/other.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no saved scan"), std::string::npos);
  r = RunShell(env + "forget '/images/old disk.img'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "3"));
  r = RunShell(env + "scans");
  EXPECT_NE(r.out.find("No saved scans."), std::string::npos) << r.out;
}

}  // namespace
}  // namespace korvalin

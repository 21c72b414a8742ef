// `korvalin disks` and `korvalin image` from the outside, on a loop-attached fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::EnsureFixture;
using testing::ReadFileBytes;
using testing::RunKorvalin;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

class DisksImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = EnsureFixture("loop_disk.sh", "loop_disk.img");
    std::filesystem::copy_file(dir / "loop_disk.img", tmp_ / "disk.img");
  }
  TempDir tmp_;
};

// A disk the system refuses to open even to root (here through a library that makes the open
// fail with EPERM, as a container's device rules do) is named with the system's reason, not
// with the advice to run as root; an ordinary user refused access is still told that.
TEST_F(DisksImageTest, ADiskRefusedEvenToRootIsNotBlamedOnRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root, and as another user through setpriv";
  testing::LoopDisk disk(tmp_ / "disk.img");
  if (!disk.ok()) GTEST_SKIP() << "loop devices cannot be made here: " << disk.why();
  const std::string& loop = disk.device();
  auto root = RunShell("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=" +
                       ShellQuote(KV_REFUSE_DEVICE_LIB) + " KV_REFUSE_DEVICE=" + ShellQuote(loop) +
                       " " + ShellQuote(KV_BINARY) + " disks");
  // Nothing listed at all (every disk refused) is a failure, not an empty answer.
  const bool listed = std::count(root.out.begin(), root.out.end(), '\n') > 1;
  EXPECT_EQ(root.status, listed ? 0 : 1) << root.out << root.err;
  EXPECT_NE(root.err.find(loop + ": cannot open: the system refused it even to root: "
                                 "Operation not permitted"),
            std::string::npos)
      << root.err;
  EXPECT_EQ(root.err.find(loop + ": cannot open: permission denied (reading disks needs root)"),
            std::string::npos)
      << root.err;
  EXPECT_EQ(root.out.find(loop), std::string::npos) << root.out;

  struct stat st {};
  ASSERT_EQ(::stat(loop.c_str(), &st), 0);
  if ((st.st_mode & S_IROTH) != 0) GTEST_SKIP() << loop << " is readable by everyone here";
  auto user = RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups " +
                       ShellQuote(KV_BINARY) + " disks");
  EXPECT_NE(user.err.find(loop + ": cannot open: permission denied (reading disks needs root)"),
            std::string::npos)
      << user.err;
}

TEST_F(DisksImageTest, DisksListsTheLoopDiskAndItsImageScansLikeThePartition) {
  testing::LoopDisk disk(tmp_ / "disk.img");
  if (!disk.ok()) GTEST_SKIP() << "loop devices cannot be made here: " << disk.why();
  const std::string& loop = disk.device();
  auto r = RunKorvalin("disks --json");
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  std::vector<nlohmann::json> mine;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    if (j["device"].get<std::string>().starts_with(loop)) mine.push_back(j);
  }
  ASSERT_EQ(mine.size(), 4u) << r.out;
  EXPECT_EQ(mine[0]["device"], loop + "p1");
  EXPECT_EQ(mine[0]["file_system"], "NTFS");
  EXPECT_EQ(mine[0]["label"], "SYSTEM");
  EXPECT_EQ(mine[1]["kind"], "unallocated");
  EXPECT_EQ(mine[2]["file_system"], "FAT");
  EXPECT_EQ(mine[2]["start"], 69632);
  EXPECT_EQ(mine[2]["sectors"], 16384);

  auto out = tmp_ / "p2.img";
  r = RunKorvalin("image -q " + loop + "p2 " + ShellQuote(out.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(out), 16384u * 512);
  auto probe = RunKorvalin("probe " + ShellQuote(out.string()));
  EXPECT_NE(probe.out.find(": FAT,"), std::string::npos) << probe.out;
  auto scan = RunKorvalin("scan -q " + ShellQuote(out.string()));
  EXPECT_EQ(scan.status, 0) << scan.err;
  // The same range from the whole disk, as disk:N would give it, through --start and --count.
  r = RunKorvalin("image -q --start 69632 --count 16384 " + loop + " " +
                  ShellQuote((tmp_ / "range.img").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(tmp_ / "range.img"), ReadFileBytes(out));
}

TEST_F(DisksImageTest, ImageRefusesItsOwnSourceAndBadRanges) {
  auto mnt = tmp_ / "mnt";
  std::filesystem::create_directories(mnt);
  auto vol = tmp_ / "vol.img";
  auto made = RunShell("truncate -s 16M " + ShellQuote(vol.string()) + " && mkntfs -F -Q -q " +
                       ShellQuote(vol.string()) + " && ntfs-3g " + ShellQuote(vol.string()) +
                       " " + ShellQuote(mnt.string()));
  if (made.status == 0) {
    auto r = RunKorvalin("image -q " + ShellQuote(vol.string()) + " " +
                         ShellQuote((mnt / "copy.img").string()));
    RunShell("umount " + ShellQuote(mnt.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("onto the partition being imaged"), std::string::npos) << r.err;
  }
  auto r = RunKorvalin("image --start 131000 --count 500 " +
                       ShellQuote((tmp_ / "disk.img").string()) + " " +
                       ShellQuote((tmp_ / "x.img").string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lies beyond"), std::string::npos) << r.err;
  // The image over its own source, under another spelling of its path: refused, untouched.
  auto before = std::filesystem::file_size(tmp_ / "disk.img");
  r = RunShell("cd " + ShellQuote(tmp_.path().string()) + " && " + ShellQuote(KV_BINARY) +
               " image disk.img ./disk.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is the source itself"), std::string::npos) << r.err;
  EXPECT_EQ(std::filesystem::file_size(tmp_ / "disk.img"), before);
  r = RunKorvalin("image " + ShellQuote((tmp_ / "disk.img").string()) + " /no/such/dir/x.img");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
}

TEST_F(DisksImageTest, InterruptedImageKeepsThePartialFileAndExits130) {
  // A large sparse source, so that the copy is still running when Ctrl-C arrives.
  auto big = tmp_ / "big.img";
  std::filesystem::resize_file((testing::WriteFileBytes(big, {}), big), 4ULL << 30);
  auto out = tmp_ / "partial.img";
  auto r = RunShell("timeout --preserve-status -s INT 0.5 " + ShellQuote(KV_BINARY) + " image " +
                    ShellQuote(big.string()) + " " + ShellQuote(out.string()));
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("partial image stays"), std::string::npos) << r.err;
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_LT(std::filesystem::file_size(out), 4ULL << 30);
  EXPECT_EQ(std::filesystem::file_size(out) % 65536, 0u);
}

}  // namespace
}  // namespace korvalin

namespace korvalin {
namespace {

// The deep mode reads a disk device as it reads its image: the same files from each partition
// and from the stretches between them.
TEST_F(DisksImageTest, DeepScanOfTheDiskDeviceFindsWhatItsImageGives) {
  // A partitioned disk with deleted files on NTFS and FAT partitions.
  std::filesystem::copy_file(EnsureFixture("cli_images.sh", "cli_disk.img") / "cli_disk.img",
                             tmp_ / "files.img");
  testing::LoopDisk disk(tmp_ / "files.img");
  if (!disk.ok()) GTEST_SKIP() << "loop devices cannot be made here: " << disk.why();
  auto files = [&](const std::string& source) {
    std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " ";
    auto r = RunShell(env + ShellQuote(KV_BINARY) + " scan --mode deep --fresh --json -q " +
                      ShellQuote(source));
    EXPECT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      out.insert(j["path"].get<std::string>() + "/" + j["name"].get<std::string>() + " " +
                 std::to_string(j["size"].get<uint64_t>()));
    }
    return out;
  };
  auto from_image = files((tmp_ / "files.img").string());
  EXPECT_FALSE(from_image.empty());
  EXPECT_EQ(files(disk.device()), from_image);
}

}  // namespace
}  // namespace korvalin

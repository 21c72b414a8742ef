// `scan` and `recover` in the deep mode, on a raw image of real files: carved files are named
// after their start sector and told apart from files found by name; a finished scan is saved,
// continued (here: only reopened) by the same command, started over with --fresh, listed by
// `scans` and removed by `forget`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <map>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

class DeepCli : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureFixture("filetypes.sh", "filetypes");
    folder_ = testing::EnsureFixture("carving_image.sh", "carving") / "carving";
    image_ = (folder_ / "carving.img").string();
    env_ = "XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " " + ShellQuote(KV_BINARY) +
           " ";
  }
  testing::CommandResult Run(const std::string& args) { return RunShell(env_ + args); }
  // Where the fixture script put each sample: its start sector and size in bytes.
  std::map<std::string, std::pair<uint64_t, uint64_t>> Placed() const {
    std::ifstream layout(folder_ / "layout.txt");
    std::map<std::string, std::pair<uint64_t, uint64_t>> placed;
    std::string file;
    uint64_t start, size;
    while (layout >> file >> start >> size) placed[file] = {start, size};
    return placed;
  }

  TempDir tmp_;
  std::filesystem::path folder_;
  std::string image_;
  std::string env_;
};

TEST_F(DeepCli, CarvesARawImageAndSavesTheScan) {
  auto first = Run("scan --mode deep --json -q " + ShellQuote(image_));
  ASSERT_EQ(first.status, 0) << first.err;
  size_t lines = 0;
  for (size_t at = 0; (at = first.out.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 40u);
  EXPECT_NE(first.out.find(R"("name":"8.jpg")"), std::string::npos) << first.out;
  // Carved files carry the carving engine's number (4); files found by name carry 0 to 3.
  EXPECT_NE(first.out.find(R"("engine":4)"), std::string::npos);
  EXPECT_EQ(first.out.find(R"("engine":1)"), std::string::npos);

  // The saved scan says it is finished, and counts the files the listing shows.
  size_t files = 0;
  for (size_t at = 0; (at = first.out.find(R"("is_dir":false)", at)) != std::string::npos; ++at) {
    ++files;
  }
  auto saved = Run("scans --json");
  EXPECT_NE(saved.out.find("\"files_found\":" + std::to_string(files) + ","), std::string::npos)
      << saved.out;
  EXPECT_NE(saved.out.find("\"finished\":true"), std::string::npos) << saved.out;

  // The same command again reopens the finished scan, by any spelling of the image.
  auto again = RunShell("cd " + ShellQuote(folder_.string()) + " && " + env_ +
                        "scan --mode deep ./../carving/carving.img");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("reopening the finished scan (" + std::to_string(files) +
                           " files found"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find("continuing"), std::string::npos) << again.err;
  // "  8.jpg  15.79 KB  -  [carved]": the carved mark ends the line.
  const size_t line = again.out.find("\n  8.jpg  ");
  ASSERT_NE(line, std::string::npos) << again.out;
  const size_t end = again.out.find('\n', line + 1);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(again.out.substr(end - 8, 8), "[carved]") << again.out.substr(line, end - line);
  auto fresh = Run("scan --mode deep --fresh -q " + ShellQuote(image_));
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.err.find("continuing"), std::string::npos) << fresh.err;
  auto scans = Run("scans");
  EXPECT_NE(scans.out.find(image_ + ": finished, " + std::to_string(files) + " files found"),
            std::string::npos)
      << scans.out;
  EXPECT_EQ(RunShell("cd " + ShellQuote(folder_.string()) + " && " + env_ + "forget carving.img")
                .status,
            0);
  EXPECT_EQ(Run("scans").out.find(image_), std::string::npos);
}

TEST_F(DeepCli, RecoversCarvedFilesByCategoryAndApartInTheTree) {
  auto by_category = Run("recover --mode deep -q --to " + ShellQuote((tmp_ / "cat").string()) +
                         " " + ShellQuote(image_));
  ASSERT_EQ(by_category.status, 0) << by_category.err;
  // The layout names each file placed in the image and its start sector.
  std::ifstream layout(folder_ / "layout.txt");
  std::map<std::string, std::string> placed;  // "8.jpg" → "sample.jpg"
  std::string file, start, size;
  while (layout >> file >> start >> size) {
    placed[start + file.substr(file.rfind('.'))] = file;
  }
  const auto samples = folder_.parent_path() / "filetypes";
  for (const auto& [carved, category, original] :
       {std::tuple{"8.jpg", "photo", "sample.jpg"}, std::tuple{"125.png", "photo", "sample.png"}}) {
    ASSERT_EQ(placed[carved], original) << carved;
    EXPECT_EQ(ReadFileBytes(tmp_ / "cat" / category / carved), ReadFileBytes(samples / original));
  }
  auto tree = Run("recover --mode deep --layout tree -q --to " +
                  ShellQuote((tmp_ / "tree").string()) + " " + ShellQuote(image_));
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "tree" / "carved" / "8.jpg"));
}

// The folder of the one saved scan, from `scans --json`.
std::filesystem::path SavedFolder(const std::string& scans_json) {
  const std::string key = R"("folder":")";
  const size_t at = scans_json.find(key);
  if (at == std::string::npos) return {};
  const size_t end = scans_json.find('"', at + key.size());
  return scans_json.substr(at + key.size(), end - at - key.size());
}

// A saved scan that another process is scanning into is neither forgotten under it nor
// written by a second scan; a save whose catalogues are gone is said to be damaged and is
// scanned again, never reopened as if it held nothing.
TEST_F(DeepCli, ARunningSaveIsKeptAndADamagedOneIsScannedAgain) {
  auto first = Run("scan --mode deep -q " + ShellQuote(image_));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::filesystem::path folder = SavedFolder(Run("scans --json").out);
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  {
    // The lock a running scan holds on its folder.
    const int lock = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto forget = Run("forget " + ShellQuote(image_));
    EXPECT_EQ(forget.status, 1);
    EXPECT_NE(forget.err.find("its scan is running"), std::string::npos) << forget.err;
    auto second = Run("scan --mode deep -q " + ShellQuote(image_));
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another korvalin is scanning this source"), std::string::npos)
        << second.err;
    ::close(lock);
  }
  EXPECT_EQ(Run("scan --mode deep -q " + ShellQuote(image_)).out, first.out);

  struct Damage {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* said;
  } damages[] = {
      {"catalogues emptied",
       [](const std::filesystem::path& f) {
         for (const auto& e : std::filesystem::directory_iterator(f)) {
           if (e.path().filename() != ".lock") std::filesystem::resize_file(e.path(), 0);
         }
       },
       "its catalogue files are missing or empty"},
      {"folder removed", [](const std::filesystem::path& f) { std::filesystem::remove_all(f); },
       "is missing"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::filesystem::path saved = SavedFolder(Run("scans --json").out);
    d.make(saved);
    auto again = Run("scan --mode deep " + ShellQuote(image_));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("the saved scan was damaged ("), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(d.said), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("reopening"), std::string::npos) << again.err;
    EXPECT_EQ(again.out, first.out);
  }
}

}  // namespace
}  // namespace korvalin

namespace korvalin {
namespace {

// The image served through FUSE by tools/fixtures/faulty_disk.py with `faults` (its arguments
// after the mount point) as MOUNT/disk.img; unmounted when this ends.
class FaultyDisk {
 public:
  FaultyDisk(const std::string& image, const std::filesystem::path& mount,
             const std::string& faults)
      : mount_(mount) {
    std::filesystem::create_directories(mount);
    auto server = RunShell(
        "(/usr/bin/python3 " +
        ShellQuote(std::string(KV_SOURCE_DIR) + "/tools/fixtures/faulty_disk.py") + " " +
        ShellQuote(image) + " " + ShellQuote(mount.string()) + " " + faults +
        " >/dev/null 2>&1 &) && for i in $(seq 50); do [ -e " + ShellQuote(path()) +
        " ] && exit 0; sleep 0.1; done; exit 1");
    mounted_ = server.status == 0;
  }
  ~FaultyDisk() { RunShell("fusermount -u " + ShellQuote(mount_.string()) + " 2>/dev/null"); }
  bool mounted() const { return mounted_; }
  std::string path() const { return (mount_ / "disk.img").string(); }

 private:
  std::filesystem::path mount_;
  bool mounted_ = false;
};

// A disk whose reads fail in two stretches: the deep scan skips and counts the bad sectors
// before the first file and goes on; the copy of the file that holds the second stretch names
// the sector where the device failed and comes back whole but for those sectors, which are
// zeros; the other files are whole.
TEST_F(DeepCli, UnreadableSectorsAreSkippedCountedAndNamed) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
  auto placed = Placed();
  ASSERT_EQ(placed.count("difat.ole"), 1u);
  const uint64_t bad = placed["difat.ole"].first + 5000;  // well inside the 8 MB file

  // A second, longer stretch makes the copy skip in growing steps and find the stretch's end.
  const uint64_t long_bad = bad + 2000;
  FaultyDisk faulty(image_, tmp_ / "mnt",
                    "3 3 " + std::to_string(bad) + " 16 " + std::to_string(long_bad) + " 300");
  if (!faulty.mounted()) GTEST_SKIP() << "the FUSE disk could not be mounted here";
  const std::string disk = faulty.path();

  auto scan = Run("scan --mode deep -q " + ShellQuote(disk));
  EXPECT_EQ(scan.status, 0) << scan.err;
  // The three bad sectors before the first file, and the sixteen inside the compound file when
  // the scan reads there (its length rule may stop at them), are skipped: no more.
  const size_t note = scan.err.find(" sectors in unreadable stretches were skipped");
  ASSERT_NE(note, std::string::npos) << scan.err;
  const size_t number = scan.err.rfind(' ', note - 1) + 1;
  const int skipped = std::stoi(scan.err.substr(number, note - number));
  EXPECT_TRUE(skipped == 3 || skipped == 3 + 16 + 300) << scan.err;
  auto rec = Run("recover --mode deep -q --to " + ShellQuote((tmp_ / "out").string()) + " " +
                 ShellQuote(disk));
  EXPECT_EQ(rec.status, 1);
  const std::string ole = std::to_string(placed["difat.ole"].first) + ".ole";
  EXPECT_NE(rec.out.find(ole + ": the device failed at sector " + std::to_string(bad)),
            std::string::npos)
      << rec.out;
  EXPECT_NE(rec.out.find("and 315 more; those 316 sectors are zeros in the copy; "),
            std::string::npos)
      << rec.out;
  std::vector<uint8_t> expected = ReadFileBytes(folder_.parent_path() / "filetypes" / "difat.ole");
  for (auto [from, count] : {std::pair{bad, 16}, std::pair{long_bad, 300}}) {
    const size_t hole = (from - placed["difat.ole"].first) * 512;
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(hole), count * 512, 0);
  }
  const std::vector<uint8_t> copied = ReadFileBytes(tmp_ / "out" / "document" / ole);
  EXPECT_EQ(copied.size(), expected.size());
  EXPECT_TRUE(copied == expected);
  EXPECT_EQ(ReadFileBytes(tmp_ / "out" / "photo" / "8.jpg"),
            ReadFileBytes(folder_.parent_path() / "filetypes" / "sample.jpg"));
}

// A disk unplugged halfway through a deep scan: the scan stops there, says so and is saved (it
// does not skip the rest as bad sectors and call itself finished); once the disk is back, the
// same command continues it to the listing an uninterrupted scan gives.
TEST_F(DeepCli, ADiskThatVanishesMidScanIsSavedAndContinuedWhenItIsBack) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
  const uint64_t half = std::filesystem::file_size(image_) / 512 / 2;
  std::string whole, partial;
  {
    FaultyDisk good(image_, tmp_ / "mnt", "");
    if (!good.mounted()) GTEST_SKIP() << "the FUSE disk could not be mounted here";
    auto scan = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp_ / "whole").string()) + " " +
                         ShellQuote(KV_BINARY) + " scan --mode deep -q " +
                         ShellQuote(good.path()));
    ASSERT_EQ(scan.status, 0) << scan.err;
    whole = scan.out;
  }
  {
    FaultyDisk vanishing(image_, tmp_ / "mnt", "--vanish-at " + std::to_string(half));
    ASSERT_TRUE(vanishing.mounted());
    auto scan = Run("scan --mode deep -q " + ShellQuote(vanishing.path()));
    EXPECT_EQ(scan.status, 1);
    EXPECT_NE(scan.err.find("the source stopped answering at sector"), std::string::npos)
        << scan.err;
    EXPECT_NE(scan.err.find("run the same command again to continue"), std::string::npos);
    EXPECT_EQ(scan.err.find("unreadable stretches"), std::string::npos) << scan.err;
    partial = scan.out;
  }
  FaultyDisk back(image_, tmp_ / "mnt", "");
  ASSERT_TRUE(back.mounted());
  // Stopped, continued, reopened: the saved state and count are each time the listing's.
  const auto files_in = [](const std::string& listing) {
    const size_t at = listing.rfind("\n", listing.size() - 2);
    return listing.substr(at + 1, listing.find(' ', at + 1) - at - 1);
  };
  auto scans = Run("scans");
  EXPECT_EQ(scans.out.find("finished"), std::string::npos) << scans.out;
  EXPECT_NE(scans.out.find("% scanned, " + files_in(partial) + " file"), std::string::npos)
      << scans.out << partial.substr(partial.rfind("\n", partial.size() - 2));
  auto continued = Run("scan --mode deep -q " + ShellQuote(back.path()));
  ASSERT_EQ(continued.status, 0) << continued.err;
  EXPECT_NE(continued.err.find("continuing the saved scan"), std::string::npos)
      << continued.err;
  EXPECT_EQ(continued.out, whole);
  scans = Run("scans");
  EXPECT_NE(scans.out.find(": finished, " + files_in(whole) + " files found"), std::string::npos)
      << scans.out << whole.substr(whole.rfind("\n", whole.size() - 2));
  auto reopened = Run("scan --mode deep -q " + ShellQuote(back.path()));
  EXPECT_NE(reopened.err.find("reopening the finished scan (" + files_in(whole) + " files"),
            std::string::npos)
      << reopened.err;
  EXPECT_EQ(reopened.out, whole);
}

// A disk unplugged while a file is copied: the copy names where it stopped and does not go on
// writing zeros for the rest of the file as if its sectors were merely bad.
TEST_F(DeepCli, ADiskThatVanishesMidCopyEndsTheFileThere) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
  auto placed = Placed();
  ASSERT_EQ(placed.count("difat.ole"), 1u);
  const auto [ole_start, ole_size] = placed["difat.ole"];
  {
    FaultyDisk good(image_, tmp_ / "mnt", "");
    if (!good.mounted()) GTEST_SKIP() << "the FUSE disk could not be mounted here";
    ASSERT_EQ(Run("scan --mode deep -q " + ShellQuote(good.path())).status, 0);
  }
  const uint64_t gone_at = ole_start + ole_size / 512 / 2;  // a sector
  FaultyDisk vanishing(image_, tmp_ / "mnt", "--vanish-at " + std::to_string(gone_at));
  ASSERT_TRUE(vanishing.mounted());
  const auto ole = std::to_string(ole_start) + ".ole";
  auto rec = Run("recover --mode deep -q --types document --to " +
                 ShellQuote((tmp_ / "out").string()) + " " + ShellQuote(vanishing.path()));
  EXPECT_EQ(rec.status, 1);
  const auto partial = std::to_string(ole_start) + ".partial.ole";
  EXPECT_NE(rec.out.find(ole + ": the device failed at sector "), std::string::npos) << rec.out;
  EXPECT_NE(rec.out.find(") is kept as " + partial), std::string::npos) << rec.out;
  EXPECT_EQ(rec.out.find("zeros in the copy"), std::string::npos) << rec.out;
  // What was read is kept, under a name that says it is not the whole file.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out" / "document" / ole));
  const uint64_t copied = std::filesystem::file_size(tmp_ / "out" / "document" / partial);
  EXPECT_LE(copied, (gone_at - ole_start) * 512);
  EXPECT_GT(copied, 0u);
}

// An image made to get away from a failing disk: it is whole, with zeros where the disk could
// not be read (a short stretch, and one long enough for the growing skips), and says so. A disk
// that vanishes midway ends the image with an error instead of padding it with zeros.
TEST_F(DeepCli, AnImageOfAFailingDiskHasZerosForItsBadSectorsOnly) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here";
  const std::vector<uint8_t> source = ReadFileBytes(image_);
  std::vector<uint8_t> expected = source;
  for (auto [from, count] : {std::pair{100, 5}, std::pair{4000, 700}}) {
    std::fill_n(expected.begin() + from * 512, count * 512, 0);
  }
  const auto copy = tmp_ / "copy.img";
  {
    FaultyDisk faulty(image_, tmp_ / "mnt", "100 5 4000 700");
    if (!faulty.mounted()) GTEST_SKIP() << "the FUSE disk could not be mounted here";
    auto made = Run("image -q " + ShellQuote(faulty.path()) + " " + ShellQuote(copy.string()));
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("705 sectors could not be read (the first is sector 100): they are "
                            "zeros in the image"),
              std::string::npos)
        << made.err;
    EXPECT_TRUE(ReadFileBytes(copy) == expected);
  }
  FaultyDisk vanishing(image_, tmp_ / "mnt", "--vanish-at 6000");
  ASSERT_TRUE(vanishing.mounted());
  auto made = Run("image -q --overwrite " + ShellQuote(vanishing.path()) + " " +
                  ShellQuote(copy.string()));
  EXPECT_EQ(made.status, 1);
  EXPECT_NE(made.err.find("the image could not be made"), std::string::npos) << made.err;
  EXPECT_LE(std::filesystem::file_size(copy), 6000u * 512);
}

}  // namespace
}  // namespace korvalin

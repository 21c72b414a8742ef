// A boot sector damaged to plausible, wrong values does not cost the deep mode a file: every
// file it recovers as written from the volume whole, it recovers as written from the damaged
// one, and it says that the boot sector disagrees with the disk. The damaged images are made by
// tools/fixtures/damage_boot.py from the fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// The recovered files by their bytes: how many copies of each content.
std::map<std::string, int> Contents(const fs::path& folder) {
  std::map<std::string, int> contents;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = ReadFileBytes(e.path());
    ++contents[std::string(bytes.begin(), bytes.end())];
  }
  return contents;
}

TEST(DamagedBootSector, DeepModeFindsWhatItFindsOnTheWholeVolume) {
  const fs::path oracle = testing::EnsureFixture("oracle_volumes.sh", "oracle") / "oracle";
  TempDir tmp;
  const std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " ";
  const auto recover = [&](const fs::path& image, const fs::path& to) {
    return RunShell(env + ShellQuote(KV_BINARY) + " recover --mode deep --fresh -q --to " +
                    ShellQuote(to.string()) + " " + ShellQuote(image.string()));
  };
  struct Case {
    const char* image;
    const char* damage;
    bool backup_too;
    const char* said;  // what the note names
  } cases[] = {
      {"fat32.img", "fat-reserved", false, "its backup copy at sector 6 agrees"},
      {"fat32.img", "fat-cluster", false, "its backup copy at sector 6 agrees"},
      {"fat32.img", "fat-sector", false, "its backup copy at sector 6 agrees"},
      {"fat32.img", "fat-total", false, "it counts 70000 sectors, but its FAT has room for"},
      {"fat32.img", "fat-reserved", true, "no FAT begins at sector 65535"},
      {"fat32.img", "fat-cluster", true, "do not begin where its 128 sectors per cluster"},
      {"fat32.img", "fat-sector", true, "the folders placed by what they show"},
      {"fat32.img", "fat-total", true, "the sectors after its end were searched as well"},
      {"fat16.img", "fat-cluster", false, "do not begin where its 128 sectors per cluster"},
      {"ntfs.img", "ntfs-total", false, "its backup copy at sector 196607 counts 196607"},
  };
  std::map<std::string, std::map<std::string, int>> whole;  // by image
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.damage + (c.backup_too ? " (backup too)" : ""));
    if (whole.count(c.image) == 0) {
      const fs::path to = tmp.path() / (std::string("whole_") + c.image);
      // Some deleted files there cannot be read whole (status 1). What counts is each file that
      // comes back as it was written (the volume's source folder holds the originals).
      auto run = recover(oracle / c.image, to);
      ASSERT_LE(run.status, 1) << run.err;
      const std::string stem = fs::path(c.image).stem().string();
      const auto originals = Contents(oracle / (stem + ".src"));
      for (const auto& [bytes, copies] : Contents(to)) {
        if (originals.count(bytes) != 0) whole[c.image][bytes] = copies;
      }
      ASSERT_GT(whole[c.image].size(), 20u);
    }
    const fs::path damaged = tmp.path() / "damaged.img";
    ASSERT_EQ(RunShell("python3 " +
                       ShellQuote(std::string(KV_SOURCE_DIR) + "/tools/fixtures/damage_boot.py") +
                       " " + ShellQuote((oracle / c.image).string()) + " " +
                       ShellQuote(damaged.string()) + " " + c.damage +
                       (c.backup_too ? " --backup-too" : ""))
                  .status,
              0);
    const fs::path to = tmp.path() / "damaged";
    fs::remove_all(to);
    auto run = recover(damaged, to);
    EXPECT_LE(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("The boot sector disagrees with what the disk shows: "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // A deep scan does not send the user to a deep scan, nor warn of a volume cut short that
    // only the damaged values make longer than the image.
    EXPECT_EQ(run.err.find("--mode deep"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("a copy cut short"), std::string::npos) << run.err;
    const auto got = Contents(to);
    size_t missing = 0;
    for (const auto& [bytes, copies] : whole[c.image]) {
      auto it = got.find(bytes);
      if (it == got.end() || it->second < copies) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << whole[c.image].size() << " files";
  }
}

}  // namespace
}  // namespace korvalin

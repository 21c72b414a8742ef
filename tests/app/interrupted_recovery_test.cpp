// A recovery killed at random moments (kill -9: no handler runs) leaves no file cut short under
// a real name, and running it again into the same folder completes it: every file once, none
// copied a second time as "name(1)", no part file left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Every file below `root`, by its path relative to it.
std::map<std::string, fs::path> FilesBelow(const fs::path& root) {
  std::map<std::string, fs::path> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = e.path();
  }
  return files;
}

bool IsPartFile(const std::string& path) { return path.ends_with(".korvalin-part"); }

TEST(InterruptedRecovery, KilledAtFiftyMomentsNothingCutUnderARealNameAndASecondRunCompletes) {
  const fs::path image =
      testing::EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img") / "ntfs_deleted.img";
  TempDir tmp;
  const std::string data = "XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " ";
  const std::string program = ShellQuote(KV_BINARY) + " recover -q --layout tree --to ";
  const std::string recover = data + program;
  // The whole recovery, uninterrupted: what every file must hold. Run again into a new folder,
  // with the image and the program read already, it tells how long a run takes.
  const fs::path reference = tmp.path() / "reference";
  auto whole = RunShell(recover + ShellQuote(reference.string()) + " " +
                        ShellQuote(image.string()));
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const auto started = std::chrono::steady_clock::now();
  RunShell(recover + ShellQuote((tmp.path() / "timed").string()) + " " +
           ShellQuote(image.string()));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const auto expected = FilesBelow(reference);
  ASSERT_GT(expected.size(), 1000u);

  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(0.0, seconds);
  // Ten folders, each killed five times in a row (the later runs skip what the earlier ones
  // finished) and then completed.
  constexpr int kFolders = 10;
  constexpr int kKillsPerFolder = 5;
  int killed_inside = 0;  // kills that left a part file: the copy of a file was cut
  int killed_between = 0;  // kills that left whole files only
  for (int f = 0; f < kFolders; ++f) {
    const fs::path out = tmp.path() / ("out" + std::to_string(f));
    for (int k = 0; k < kKillsPerFolder; ++k) {
      const double at = moment(random);
      SCOPED_TRACE("folder " + std::to_string(f) + ", killed after " + std::to_string(at) + " s");
      RunShell(data + "timeout -s KILL " + std::to_string(at) + " " + program +
               ShellQuote(out.string()) + " " + ShellQuote(image.string()));
      bool part = false;
      for (const auto& [relative, path] : FilesBelow(out)) {
        if (IsPartFile(relative)) {
          part = true;
          continue;
        }
        auto want = expected.find(relative);
        ASSERT_NE(want, expected.end()) << relative << " is no file of the recovery";
        ASSERT_EQ(ReadFileBytes(path), ReadFileBytes(want->second))
            << relative << " is not whole under its real name";
      }
      killed_inside += part;
      killed_between += !part && !FilesBelow(out).empty();
    }
    auto rest = RunShell(recover + ShellQuote(out.string()) + " " + ShellQuote(image.string()));
    ASSERT_EQ(rest.status, 0) << rest.out << rest.err;
    const auto got = FilesBelow(out);
    ASSERT_EQ(got.size(), expected.size()) << rest.out;
    for (const auto& [relative, path] : got) {
      auto want = expected.find(relative);
      ASSERT_NE(want, expected.end()) << relative << " was not in the uninterrupted recovery";
      ASSERT_EQ(ReadFileBytes(path), ReadFileBytes(want->second)) << relative;
    }
  }
  // The moments fall inside copies, not only between them or before the first.
  EXPECT_GT(killed_inside, 0);
  EXPECT_GT(killed_inside + killed_between, kFolders * kKillsPerFolder / 2);
}

}  // namespace
}  // namespace korvalin

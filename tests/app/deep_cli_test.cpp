// `scan` and `recover` in the deep mode, on a raw image of real files: carved files are named
// after their start sector and told apart from files found by name; a finished scan is saved,
// continued (here: only reopened) by the same command, started over with --fresh, listed by
// `scans` and removed by `forget`.
#include <gtest/gtest.h>

#include <fstream>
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

  // The same command again continues the saved scan: finished, it only reopens it.
  auto again = Run("scan --mode deep " + ShellQuote(image_));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("continuing the saved scan"), std::string::npos) << again.err;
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
  EXPECT_NE(scans.out.find(image_ + ": 100% scanned"), std::string::npos) << scans.out;
  EXPECT_EQ(Run("forget " + ShellQuote(image_)).status, 0);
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

}  // namespace
}  // namespace korvalin

// The quick FAT engine behind the command line: scan and recover of a fixture image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fat_test_util.h"
#include "support/written_files.h"

namespace korvalin::fat {
namespace {

using korvalin::testing::ReadFileBytes;
using korvalin::testing::RunKorvalin;
using korvalin::testing::ShellQuote;
using korvalin::testing::TempDir;
using korvalin::testing::WriteFileBytes;

TEST(FatCommandLine, ScansAndRecoversDeletedFiles) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  std::filesystem::path image = testing::FatFixtures() / "fat16.img";
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  auto scan = RunKorvalin("scan --mode deleted --json -q " + ShellQuote(image.string()));
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find(R"("name":"A long name document.txt")"), std::string::npos);
  EXPECT_NE(scan.out.find(R"("path":"OldFolder/Sub")"), std::string::npos);
  EXPECT_EQ(scan.out.find("live1.txt"), std::string::npos);
  // Lost/ cannot be followed any more; the scan says so, and what would find its files.
  EXPECT_NE(scan.err.find("fat16.img: 1 deleted folder could not be followed: its clusters now "
                          "hold other data. A deep scan (--mode deep)"),
            std::string::npos)
      << scan.err;

  auto rec = RunKorvalin("recover --mode deleted --layout tree -q --to " +
                         ShellQuote((tmp / "out").string()) + " " + ShellQuote(image.string()));
  // Every file comes back, victim.bin too (its data goes on around the cluster now in use).
  EXPECT_EQ(rec.status, 0) << rec.err;
  std::filesystem::path src = testing::FatFixtures() / "fat16_src";
  // gappy.bin lay in eight pieces between live files: it comes back whole.
  EXPECT_TRUE(ReadFileBytes(tmp / "out/Gaps/!appy.bin") == ReadFileBytes(src / "Gaps/gappy.bin"));
  EXPECT_TRUE(ReadFileBytes(tmp / "out/Docs/Nested/Deeper/deep file.bin") ==
              ReadFileBytes(src / "Docs/Nested/Deeper/deep file.bin"));
  EXPECT_TRUE(ReadFileBytes(tmp / "out/OldFolder/Long named inside folder.doc") ==
              ReadFileBytes(src / "OldFolder/Long named inside folder.doc"));
}

TEST(FatCommandLine, AFileThatCannotBeReadWholeNamesItsCauseAndWhatCameBack) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  // The volume cut short, as an image copied from a failing card may be: the files whose
  // clusters lay past the cut fail, each with its cause and what of it was written.
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  const std::filesystem::path full = testing::FatFixtures() / "fat16.img";
  auto run = testing::ScanImage(full);
  ASSERT_EQ(run->result, 0);
  // The cut falls one cluster into the font's data (it lies after every folder).
  const core::FoundFileRecord& font = run->by_path.at("Pictures/DejaVuSans.ttf");
  const uint64_t font_start = (uint64_t{font.Aux} * 512) + (uint64_t{font.OwnId} - 2) * font.ClusterSize;
  std::vector<uint8_t> image = ReadFileBytes(full);
  image.resize(font_start + font.ClusterSize);
  WriteFileBytes(tmp / "cut.img", image);
  auto rec = RunKorvalin("recover --layout tree -q --to " + ShellQuote((tmp / "out").string()) +
                         " " + ShellQuote((tmp / "cut.img").string()));
  EXPECT_EQ(rec.status, 1);
  EXPECT_NE(rec.out.find("DejaVuSans.ttf: the source ends inside it (an image cut short?): " +
                         std::to_string(font.ClusterSize) + " of its " + std::to_string(font.Size) +
                         " bytes were there to copy; what was read (" +
                         std::to_string(font.ClusterSize) +
                         " bytes) is kept as DejaVuSans.partial.ttf\n"),
            std::string::npos)
      << rec.out;
  const uint64_t cluster_size = font.ClusterSize;  // packed: copied before it is compared
  EXPECT_EQ(std::filesystem::file_size(tmp / "out" / "Pictures" / "DejaVuSans.partial.ttf"),
            cluster_size);
  EXPECT_FALSE(std::filesystem::exists(tmp / "out" / "Pictures" / "DejaVuSans.ttf"));
  // A file that lay wholly past the cut leaves no empty file behind, and the summary says so.
  EXPECT_NE(rec.out.find("plasma v5 header.bmp: it lies past the end of the source (an image "
                         "cut short?); nothing of it could be read, so no file was written\n"),
            std::string::npos)
      << rec.out;
  EXPECT_FALSE(std::filesystem::exists(tmp / "out" / "Pictures" / "plasma v5 header.bmp"));
  EXPECT_EQ(rec.out.find("a read returned fewer bytes than asked"), std::string::npos) << rec.out;
}

TEST(FatCommandLine, ListsAndRecoversFilesAsTheirProgramsWriteThem) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  for (const char* name : {"fat12", "fat16", "fat32"}) {
    SCOPED_TRACE(name);
    std::filesystem::path dir = testing::FatFixtures();
    korvalin::testing::ExpectWrittenFilesFromTheCommandLine(
        dir / (std::string(name) + ".img"), dir / (std::string(name) + "_src") / "Pictures");
  }
}

}  // namespace
}  // namespace korvalin::fat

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

  auto rec = RunKorvalin("recover --mode deleted --layout tree -q --to " +
                         ShellQuote((tmp / "out").string()) + " " + ShellQuote(image.string()));
  // victim.bin lost its second cluster: it is named as failed, the rest is copied.
  EXPECT_EQ(rec.status, 1);
  EXPECT_NE(rec.err.find("!ictim.bin"), std::string::npos) << rec.err;
  std::filesystem::path src = testing::FatFixtures() / "fat16_src";
  EXPECT_TRUE(ReadFileBytes(tmp / "out/Docs/Nested/Deeper/deep file.bin") ==
              ReadFileBytes(src / "Docs/Nested/Deeper/deep file.bin"));
  EXPECT_TRUE(ReadFileBytes(tmp / "out/OldFolder/Long named inside folder.doc") ==
              ReadFileBytes(src / "OldFolder/Long named inside folder.doc"));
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

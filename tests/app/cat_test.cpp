// `korvalin cat`: one found file on standard output, byte for byte what `recover` writes (and
// what was deleted), for NTFS files that are contiguous, fragmented, continued in an extension
// record, resident or sparse, and for a FAT file; a folder or a path nothing was found at is a
// clear error with status 1 and nothing on standard output.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::EnsureFixture;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

class CatCommand : public ::testing::Test {
 protected:
  testing::CommandResult Run(const std::string& args) {
    return RunShell("XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " " +
                    ShellQuote(KV_BINARY) + " " + args);
  }
  TempDir tmp_;
};

TEST_F(CatCommand, WritesTheFileRecoverWrites) {
  const auto ntfs = EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img");
  const auto fat = EnsureFixture("cli_images.sh", "cli_fat.img");
  struct Case {
    std::filesystem::path image;
    std::string path;      // as scan prints it
    std::filesystem::path original;
  } cases[] = {
      {ntfs / "ntfs_deleted.img", "big.bin", ntfs / "ntfs_deleted_orig/big.bin"},
      {ntfs / "ntfs_deleted.img", "small.txt", ntfs / "ntfs_deleted_orig/small.txt"},
      {ntfs / "ntfs_deleted.img", "sparse.bin", ntfs / "ntfs_deleted_orig/sparse.bin"},
      {ntfs / "ntfs_deleted.img", "Frag/frag one.bin", ntfs / "ntfs_deleted_orig/Frag/frag one.bin"},
      {ntfs / "ntfs_deleted.img", "Frag/frag two.bin", ntfs / "ntfs_deleted_orig/Frag/frag two.bin"},
      {fat / "cli_fat.img", "Photos/2019/beach day.jpg",
       fat / "cli_fat_orig/Photos/2019/beach day.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto out = tmp_ / "cat.out";
    auto r = Run("cat -q " + ShellQuote(c.image.string()) + " " + ShellQuote(c.path) + " > " +
                 ShellQuote(out.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto copied = tmp_ / "tree";
    std::filesystem::remove_all(copied);
    auto rec = Run("recover -q --layout tree --to " + ShellQuote(copied.string()) + " " +
                   ShellQuote(c.image.string()) + " " + ShellQuote(c.path));
    ASSERT_EQ(rec.status, 0) << rec.err;
    const auto bytes = ReadFileBytes(out);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadFileBytes(copied / c.path));
    EXPECT_EQ(bytes, ReadFileBytes(c.original));
  }
}

TEST_F(CatCommand, AFolderOrAnUnknownPathIsAClearError) {
  const auto fat = EnsureFixture("cli_images.sh", "cli_fat.img") / "cli_fat.img";
  for (const auto& [path, says] : {std::pair<std::string, std::string>{"Photos", "is a folder"},
                                   {"Photos/2019/", "is a folder"},
                                   {"no/such/file.jpg", "no found file at no/such/file.jpg"}}) {
    SCOPED_TRACE(path);
    auto r = Run("cat -q " + ShellQuote(fat.string()) + " " + ShellQuote(path));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace korvalin

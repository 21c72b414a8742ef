// `recover` run as root into a shared, world-writable sticky folder where links were planted in
// every position: a category folder, a folder of the found tree at each depth, a file name, a
// link to a link, a loop of links, a link into /proc. Every file still comes back, beside the
// planted names, nothing is written anywhere the links point to, and the summary says what it
// met.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the attack this guards against is on root";
    fixtures_ = testing::EnsureFixture("cli_images.sh", "cli_disk.img");
    shared_ = tmp_ / "shared";
    elsewhere_ = tmp_ / "elsewhere";
    fs::create_directories(shared_);
    fs::create_directories(elsewhere_);
    ::chmod(shared_.c_str(), 01777);
    testing::WriteFileBytes(elsewhere_ / "victim", {'k', 'e', 'e', 'p'});
  }

  testing::CommandResult Recover(const std::string& options, const fs::path& to) {
    return RunShell("XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " " +
                    ShellQuote(KV_BINARY) + " recover -q " + options + " --to " +
                    ShellQuote(to.string()) + " " + ShellQuote((fixtures_ / "cli_fat.img").string()));
  }

  // Nothing reached the places the links point to.
  void ExpectElsewhereUntouched() {
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(elsewhere_)) {
      ++entries;
      EXPECT_EQ(e.path().filename(), "victim");
    }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(ReadFileBytes(elsewhere_ / "victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  }

  TempDir tmp_;
  fs::path fixtures_, shared_, elsewhere_;
};

TEST_F(PlantedLinks, CategoryFoldersAndFileNames) {
  fs::create_symlink(elsewhere_, shared_ / "photo");                 // a category folder
  fs::create_symlink(shared_ / "document", shared_ / "document");    // a loop
  fs::create_symlink(shared_ / "chain2", shared_ / "audio");         // a link to a link
  fs::create_symlink(elsewhere_, shared_ / "chain2");
  fs::create_symlink("/proc/self/cwd", shared_ / "archive");         // into /proc
  fs::create_directories(shared_ / "other");
  fs::create_symlink(elsewhere_ / "victim", shared_ / "other" / "!eadme");  // a file name
  auto r = Recover("", shared_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectElsewhereUntouched();
  const fs::path orig = fixtures_ / "cli_fat_orig";
  EXPECT_EQ(ReadFileBytes(shared_ / "photo(1)" / "beach day.jpg"),
            ReadFileBytes(orig / "Photos/2019/beach day.jpg"));
  EXPECT_EQ(ReadFileBytes(shared_ / "document(1)" / "budget plan.xls"),
            ReadFileBytes(orig / "Docs/budget plan.xls"));
  EXPECT_TRUE(fs::exists(shared_ / "audio(1)" / "!ong.mp3"));
  EXPECT_TRUE(fs::exists(shared_ / "archive(1)" / "archive one.zip"));
  EXPECT_EQ(ReadFileBytes(shared_ / "other" / "!eadme(1)"), ReadFileBytes(orig / "readme")) << r.out;
  EXPECT_TRUE(fs::is_symlink(shared_ / "other" / "!eadme"));
  EXPECT_NE(r.out.find("Recovered 8 files"), std::string::npos) << r.out;
  // The summary names each link it went around.
  for (const char* name : {"photo", "document", "audio", "archive", "other/!eadme"}) {
    EXPECT_NE(r.out.find((shared_ / name).string() + " is a symbolic link"), std::string::npos)
        << name << "\n" << r.out;
  }
}

TEST_F(PlantedLinks, FoldersOfTheFoundTree) {
  // A link where a top folder of the found tree goes, and a folder another user made there
  // with a link inside: the tree never merges into another user's folder ("Docs(1)"), so the
  // link is not even reached. Links that appear deeper while the copy runs are the copy-out
  // frame's test (CopyOutTest.AFolderSwappedForALinkDuringTheCopyRedirectsNothing).
  fs::create_symlink(elsewhere_, shared_ / "Pics");
  fs::create_directories(shared_ / "Docs");
  fs::create_symlink(elsewhere_ / "victim", shared_ / "Docs" / "budget plan.xls");
  ASSERT_EQ(::lchown((shared_ / "Docs").c_str(), 65534, 65534), 0);
  auto r = Recover("--layout tree", shared_);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ExpectElsewhereUntouched();
  const fs::path orig = fixtures_ / "cli_fat_orig";
  EXPECT_EQ(ReadFileBytes(shared_ / "Pics(1)" / "!ky.jpg").size(),
            ReadFileBytes(orig / "Pics/sky.jpg").size());
  EXPECT_EQ(ReadFileBytes(shared_ / "Docs(1)" / "budget plan.xls"),
            ReadFileBytes(orig / "Docs/budget plan.xls"));
  EXPECT_EQ(ReadFileBytes(shared_ / "Photos" / "2019" / "beach day.jpg"),
            ReadFileBytes(orig / "Photos/2019/beach day.jpg"));
  EXPECT_NE(r.out.find("Recovered 8 files"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find((shared_ / "Pics").string() + " is a symbolic link"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace korvalin

namespace korvalin {
namespace {

TEST(ImageOutput, ALinkIsRefusedAndAFileIsReplacedOnlyWhenAsked) {
  TempDir tmp;
  const fs::path source = tmp / "src.img";
  testing::WriteFileBytes(source, std::vector<uint8_t>(64 * 512, 7));
  testing::WriteFileBytes(tmp / "victim", {'k', 'e', 'e', 'p'});
  fs::create_symlink(tmp / "victim", tmp / "planted.img");
  testing::WriteFileBytes(tmp / "old.img", {'o', 'l', 'd'});
  for (const char* overwrite : {"", "--overwrite "}) {
    auto r = RunShell(ShellQuote(KV_BINARY) + " image -q " + overwrite +
                      ShellQuote(source.string()) + " " + ShellQuote((tmp / "planted.img").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("planted.img: is a symbolic link"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(tmp / "victim"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  auto kept = RunShell(ShellQuote(KV_BINARY) + " image -q " + ShellQuote(source.string()) + " " +
                       ShellQuote((tmp / "old.img").string()));
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(kept.err.find("old.img: exists already"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFileBytes(tmp / "old.img").size(), 3u);
  auto replaced = RunShell(ShellQuote(KV_BINARY) + " image -q --overwrite " +
                           ShellQuote(source.string()) + " " + ShellQuote((tmp / "old.img").string()));
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(ReadFileBytes(tmp / "old.img").size(), 64u * 512);
}

}  // namespace
}  // namespace korvalin

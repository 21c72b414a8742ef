/*
 * Tests the single ScanLogStore instance against a real temporary directory. It covers the ScanLog
 * folder under the given place, the numbered scan folders that catalogues are written into, and
 * the config index: an 8-byte header holding the counter, followed by fixed-size entries. The
 * index is rewritten through config.tmp, reloaded by resetting the instance, and loses an entry
 * when that entry's image changes. Deletion limits, folders locked by another process and a
 * ScanLog directory reached through a link are covered too. Each test points the store at its own
 * TempDir in SetUp and resets the instance in TearDown, so Instance() loads afresh from disk.
 */
#include "core/scan_log_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/found_file_catalog.h"
#include "platform/error_codes.h"
#include "platform/platform.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::core {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

class ScanLogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store's directory becomes tmp_/Korvalin Pro/ScanLog, as Dir() spells out.
    korvalin::testing::UseScanLogIn(tmp_.path());
  }
  void TearDown() override { ScanLogStore::ResetForTesting(); }
  std::filesystem::path Dir() const { return tmp_ / "Korvalin Pro" / "ScanLog"; }
  TempDir tmp_;
};

TEST_F(ScanLogStoreTest, FirstRunStartsAtFolderOneAndCreatesItWithTheCatalogue) {
  auto& store = ScanLogStore::Instance();
  // Nothing is on disk yet: the counter starts at 0 and the directory is not made.
  EXPECT_EQ(store.counter(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Dir()));
  store.StartNewScanFolder();
  // Folder numbers start at 1, and the path ends in a slash.
  EXPECT_EQ(store.CurrentScanFolder(), Dir().string() + "/1/");
  CFoundFileCatalog cat;
  // A catalogue opened without a folder goes into the current scan folder, one of its files named
  // after it with _Relation appended.
  ASSERT_EQ(cat.OpenCatalog("Fast_0_x"), kOk);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "1" / "Fast_0_x_Relation"));
  std::string name;
  // The search gives back the catalogue's name without that suffix.
  ASSERT_EQ(store.FindCatalogueByPrefix("Fast_", &name, store.CurrentScanFolder()), kOk);
  EXPECT_EQ(name, "Fast_0_x");
}

TEST_F(ScanLogStoreTest, IndexLayoutAndReload) {
  auto& store = ScanLogStore::Instance();
  store.StartNewScanFolder();
  // After two new folders the counter is 2 and the current folder is 2.
  store.StartNewScanFolder();
  WriteFileBytes(tmp_ / "disk.img", std::vector<uint8_t>(4096, 1));
  // The fifth argument is stored as run position and the ninth as files found.
  ASSERT_EQ(store.SaveScanEntry({}, 0, 0, 8, 100, 50, 7, 107, 3, store.CurrentScanFolder(),
                                tmp_ / "disk.img"),
            kOk);
  auto bytes = ReadFileBytes(Dir() / "config");
  ASSERT_EQ(bytes.size(), 8 + kScanEntrySize);
  EXPECT_EQ(bytes[0], 2);  // counter
  EXPECT_EQ(bytes[8], 128);  // disk number of an image
  EXPECT_EQ(bytes[8 + 24], 100);  // run position
  EXPECT_EQ(bytes[8 + 56], 3);  // files found
  EXPECT_EQ(bytes[8 + 80], '/');  // image path in UTF-16
  EXPECT_EQ(bytes[8 + 81], 0);
  // Saving again overwrites the same entry.
  ASSERT_EQ(store.SaveScanEntry({}, 0, 0, 8, 200, 50, 9, 209, 4, store.CurrentScanFolder(),
                                tmp_ / "disk.img"),
            kOk);
  EXPECT_EQ(ReadFileBytes(Dir() / "config").size(), 8 + kScanEntrySize);

  // A trailing partial entry is ignored.
  bytes = ReadFileBytes(Dir() / "config");
  // Appends 500 bytes of 7 after the entry.
  bytes.resize(bytes.size() + 500, 7);
  WriteFileBytes(Dir() / "config", bytes);
  // Resetting makes Instance() reread config from disk.
  ScanLogStore::ResetForTesting();
  auto& again = ScanLogStore::Instance();
  ASSERT_EQ(again.entries().size(), 1u);
  EXPECT_EQ(again.counter(), 2u);
  ScanEntry e;
  ASSERT_TRUE(again.FindSavedScanForImage(tmp_ / "disk.img", &e));
  // The values are those of the second save.
  EXPECT_EQ(e.run_position, 200u);
  EXPECT_EQ(e.files_found, 4u);
  // The current folder follows from the saved counter.
  EXPECT_EQ(again.CurrentScanFolder(), Dir().string() + "/2/");
}

TEST_F(ScanLogStoreTest, ATouchedImageLosesItsSavedScan) {
  auto& store = ScanLogStore::Instance();
  store.StartNewScanFolder();
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalog("File_Type_0_x"), kOk);
  cat.CloseCatalog();
  WriteFileBytes(tmp_ / "disk.img", std::vector<uint8_t>(4096, 1));
  ASSERT_EQ(store.SaveScanEntry({}, 0, 0, 8, 1, 1, 1, 1, 1, store.CurrentScanFolder(),
                                tmp_ / "disk.img"),
            kOk);
  // New last-write time.
  auto t = std::filesystem::last_write_time(tmp_ / "disk.img");
  std::filesystem::last_write_time(tmp_ / "disk.img", t + std::chrono::seconds(5));
  ScanEntry e;
  // The changed time makes the entry stale: the lookup fails, the entry is dropped and its scan
  // folder 1 is deleted.
  EXPECT_FALSE(store.FindSavedScanForImage(tmp_ / "disk.img", &e));
  EXPECT_TRUE(store.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(Dir() / "1"));
}

TEST_F(ScanLogStoreTest, InterruptedRewriteIsFinishedAndAFailedOneKeepsTheOldIndex) {
  std::filesystem::create_directories(Dir());
  // Only config.tmp exists, with a header whose counter is 9 and one entry of zeros.
  std::vector<uint8_t> index(8 + kScanEntrySize, 0);
  index[0] = 9;
  WriteFileBytes(Dir() / "config.tmp", index);
  // Loading completes the rewrite: config.tmp becomes config and the counter 9 is read from it.
  auto& store = ScanLogStore::Instance();
  EXPECT_EQ(store.counter(), 9u);
  EXPECT_TRUE(std::filesystem::exists(Dir() / "config"));
  EXPECT_FALSE(std::filesystem::exists(Dir() / "config.tmp"));

  // A stale, longer config.tmp is truncated, not left with its tail.
  WriteFileBytes(Dir() / "config.tmp", std::vector<uint8_t>(10000, 0xAB));
  // WriteIndex writes the one entry, so config comes out at 8 + kScanEntrySize bytes although the
  // tmp file held 10000.
  ASSERT_EQ(store.WriteIndex(), kOk);
  EXPECT_EQ(ReadFileBytes(Dir() / "config").size(), 8 + kScanEntrySize);

  // config.tmp cannot be created (a folder stands in its way): "config" stays readable.
  std::filesystem::create_directory(Dir() / "config.tmp");
  // The failed rewrite leaves config as it was.
  EXPECT_NE(store.WriteIndex(), kOk);
  EXPECT_EQ(ReadFileBytes(Dir() / "config").size(), 8 + kScanEntrySize);
}

TEST_F(ScanLogStoreTest, NewFolderClearsALeftoverOfTheSameNumber) {
  // Counter 0 means folder 1 is next, and it already holds an old file.
  std::filesystem::create_directories(Dir() / "1");
  WriteFileBytes(Dir() / "1" / "Fast_old", {1, 2, 3});
  auto& store = ScanLogStore::Instance();
  // Starting folder 1 empties it first.
  store.StartNewScanFolder();
  EXPECT_FALSE(std::filesystem::exists(Dir() / "1" / "Fast_old"));
  // Deleting never reaches outside the scan-log directory.
  std::filesystem::create_directories(tmp_ / "precious");
  // A folder outside the directory, a path climbing out through .., and the directory itself: each
  // call returns kOk and removes nothing.
  EXPECT_EQ(store.DeleteSavedScan(tmp_ / "precious"), kOk);
  EXPECT_EQ(store.DeleteSavedScan(Dir() / ".." / ".." / "precious"), kOk);
  EXPECT_EQ(store.DeleteSavedScan(Dir() / "."), kOk);
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "precious"));
  EXPECT_TRUE(std::filesystem::exists(Dir()));
}

TEST_F(ScanLogStoreTest, AFolderAnotherScanIsUsingIsSkippedNotDeleted) {
  // Another process scans into folder 1 and holds its lock.
  std::filesystem::create_directories(Dir() / "1");
  WriteFileBytes(Dir() / "1" / "Fast_busy", {1});
  platform::Handle other;
  // other holds the lock on folder 1's .lock file until Close at the end.
  ASSERT_EQ(platform::TryLockFile(Dir() / "1" / ".lock", &other), kOk);
  auto& store = ScanLogStore::Instance();
  store.StartNewScanFolder();
  // Folder 1 is passed over and the store takes 2.
  EXPECT_EQ(store.CurrentScanFolder(), Dir().string() + "/2/");
  EXPECT_TRUE(std::filesystem::exists(Dir() / "1" / "Fast_busy"));
  platform::Close(other);
}

TEST_F(ScanLogStoreTest, AFolderLinkedToAnotherUsersPlaceIsNotUsed) {
  // Only root can hand a folder to another user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs a folder owned by someone else";
  TempDir theirs;
  // theirs now belongs to another user and group.
  ASSERT_EQ(::chown(theirs.path().c_str(), 65534, 65534), 0);
  std::filesystem::create_symlink(theirs.path(), tmp_ / "Korvalin Pro");
  auto& store = ScanLogStore::Instance();
  // The linked directory is refused, and its path is kept.
  EXPECT_EQ(store.refused_directory(), Dir());
  store.StartNewScanFolder();
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalog("Fast_0_x"), kOk);
  // The catalogue is in a folder of this user's alone, and nothing went where the link leads.
  const std::filesystem::path used = store.directory();
  EXPECT_TRUE(platform::IsPrivateFolder(used)) << used;
  EXPECT_TRUE(std::filesystem::exists(used / "1" / "Fast_0_x_Relation"));
  EXPECT_TRUE(std::filesystem::is_empty(theirs.path()));
  // The folder used lies outside tmp_, so the store is reset and the folder removed here.
  ScanLogStore::ResetForTesting();
  std::filesystem::remove_all(used);
}

TEST_F(ScanLogStoreTest, AFolderLinkedToAPlaceOfTheUsersOwnIsUsed) {
  TempDir mine;
  // The link leads to a folder this user owns.
  std::filesystem::create_symlink(mine.path(), tmp_ / "Korvalin Pro");
  auto& store = ScanLogStore::Instance();
  EXPECT_TRUE(store.refused_directory().empty());
  // The link is accepted, and the store keeps the path through it.
  EXPECT_EQ(store.directory(), Dir());
  store.StartNewScanFolder();
  EXPECT_TRUE(std::filesystem::exists(mine / "ScanLog" / "1"));
}

TEST(CatalogueName, PatternPadsTheMinuteWithABlank) {
  // The name is the prefix, the number and "_", then year, month, day and hour unpadded, then the
  // minute blank-padded to two places: 9:05 ends in "9 5".
  std::string name = CatalogueName("Fast_", 2048);
  EXPECT_TRUE(name.starts_with("Fast_2048_")) << name;
  platform::LocalTime t = platform::Now();
  char tail[64];
  std::snprintf(tail, sizeof tail, "%d%d%d%d%2d", t.year, t.month, t.day, t.hour, t.minute);
  EXPECT_EQ(name, std::string("Fast_2048_") + tail);
}

}  // namespace
}  // namespace korvalin::core

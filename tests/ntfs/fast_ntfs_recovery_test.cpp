// The quick NTFS engine on images made by mkntfs and ntfs-3g, checked against sleuthkit's
// fls (which deleted entries exist, under which path) and against the files as they were
// written (recovered bytes).
#include "ntfs/fast_ntfs_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "combined/engine_factory.h"
#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "ntfs/file_name.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"
#include "support/written_files.h"

namespace korvalin::ntfs {
namespace {

namespace fs = std::filesystem;
using core::FoundFileRecord;
using testing::TempDir;

struct Found {
  FoundFileRecord record;
  uint32_t depth;  // depth to list the children of a folder with
};

class FastNtfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = testing::EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img");
    korvalin::testing::UseScanLogIn((tmp_ / "data"));
  }
  void TearDown() override { core::ScanLogStore::ResetForTesting(); }

  int ScanImage(CFastNtfsRecovery* engine, const fs::path& image) {
    EXPECT_EQ(engine->OpenImage(image, 0), kOk);
    core::ScanLogStore::Instance().StartNewScanFolder();
    engine->SetCallbacks(nullptr, nullptr, nullptr, 100);
    return engine->Scan(nullptr);
  }

  // Every record reachable from the top level, by path ("A/B/name"; folders end in "/").
  static std::map<std::string, Found> Tree(core::IFileRecoveryParse* engine) {
    std::map<std::string, Found> out;
    std::vector<std::pair<std::string, Found>> todo;
    core::RecordList top;
    EXPECT_EQ(engine->ListChildren(nullptr, 0, &top), kOk);
    for (auto& r : top) todo.push_back({"", {r, 1}});
    while (!todo.empty()) {
      auto [prefix, f] = todo.back();
      todo.pop_back();
      std::string path = prefix + std::string(core::RecordName(f.record));
      if (!f.record.IsDirectory) {
        out[path] = f;
        continue;
      }
      path += "/";
      if (out.count(path)) continue;
      out[path] = f;
      core::RecordList children;
      EXPECT_EQ(engine->ListChildren(&f.record, f.depth, &children), kOk);
      for (auto& c : children) todo.push_back({path, {c, f.depth + 1}});
    }
    return out;
  }

  // fls -rd: deleted files whose MFT entry is free, by path, with their entry number; with
  // `folders`, deleted folders too ("A/B/"). Orphans (which this engine shows under lost
  // folders) are left out.
  static std::map<std::string, uint32_t> FlsDeletedFiles(const fs::path& image,
                                                         bool folders = false) {
    std::map<std::string, uint32_t> out;
    for (const auto& [path, entry] : FlsLines(image, folders)) {
      if (path.rfind("$OrphanFiles/", 0) != 0) out[path] = entry;
    }
    return out;
  }

  // The deleted files fls can only show as orphans but still knows by name ("$OrphanFiles/x"):
  // those whose folder's slot holds something else now. By name, with their entry number.
  static std::map<std::string, uint32_t> FlsNamedOrphans(const fs::path& image) {
    std::map<std::string, uint32_t> out;
    const std::string prefix = "$OrphanFiles/";
    for (const auto& [path, entry] : FlsLines(image, false)) {
      if (path.rfind(prefix, 0) != 0) continue;
      std::string name = path.substr(prefix.size());
      if (name.rfind("OrphanFile-", 0) != 0 && name.find('/') == std::string::npos) {
        out[name] = entry;
      }
    }
    return out;
  }

  static std::vector<std::pair<std::string, uint32_t>> FlsLines(const fs::path& image,
                                                                bool folders) {
    auto res = testing::RunShell("fls -rd " + testing::ShellQuote(image.string()));
    EXPECT_EQ(res.status, 0);
    std::vector<std::pair<std::string, uint32_t>> out;
    std::istringstream lines(res.out);
    std::string line;
    std::regex re(R"(^-/([rd]) \* (\d+)-(128|144)-\d+:\t(.*)$)");
    while (std::getline(lines, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, re)) continue;
      const bool folder = m[1] == "d";
      if (folder && !folders) continue;
      out.push_back(
          {m[4].str() + (folder ? "/" : ""), static_cast<uint32_t>(std::stoul(m[2].str()))});
    }
    return out;
  }

  static std::vector<uint8_t> RecoverBytes(CFastNtfsRecovery* engine, const FoundFileRecord& r,
                                           const fs::path& to, int* rc) {
    *rc = engine->Recover(&r, to, 0);
    return testing::ReadFileBytes(to);
  }

  TempDir tmp_;
  fs::path fixtures_;
};

// Deleted files and folders, empty folders included, under the paths fls gives them; what fls
// can only call an orphan because its folder's slot was taken since, under a lost folder.
TEST_F(FastNtfsTest, FindsWhatFlsFindsUnderTheSamePaths) {
  for (const char* name : {"ntfs_deleted", "ntfs_4k", "ntfs_reused"}) {
    SCOPED_TRACE(name);
    fs::path image = fixtures_ / (std::string(name) + ".img");
    CFastNtfsRecovery engine;
    ASSERT_EQ(ScanImage(&engine, image), kOk);
    auto tree = Tree(&engine);
    auto fls = FlsDeletedFiles(image, /*folders=*/true);
    ASSERT_FALSE(fls.empty());
    for (const auto& [path, entry] : fls) {
      auto it = tree.find(path);
      if (it == tree.end()) {
        ADD_FAILURE() << "not listed: " << path;
        continue;
      }
      const FoundFileRecord& r = it->second.record;
      EXPECT_EQ(+r.OwnId, entry) << path;
      std::string folder;
      ASSERT_EQ(engine.GetFullPath(r, &folder), kOk);
      EXPECT_EQ(folder + std::string(core::RecordName(r)) + (r.IsDirectory ? "/" : ""), path);
    }
    std::map<uint32_t, std::string> file_paths;
    for (const auto& [path, f] : tree) {
      if (!f.record.IsDirectory) file_paths[uint32_t{f.record.OwnId}] = path;
    }
    for (const auto& [orphan, entry] : FlsNamedOrphans(image)) {
      auto it = file_paths.find(entry);
      if (it == file_paths.end()) {
        ADD_FAILURE() << "not listed: $OrphanFiles/" << orphan;
        continue;
      }
      EXPECT_TRUE(std::regex_match(it->second, std::regex("LostFolder[0-9]+/.*"))) << it->second;
      EXPECT_EQ(it->second.substr(it->second.find('/') + 1), orphan);
    }
    // Nothing of the file system itself, every record of the catalogue is reachable, and no
    // folder is listed twice.
    std::set<uint32_t> folders;
    for (uint32_t n = 1; n <= engine.GetFoundCount(); ++n) {
      FoundFileRecord r;
      ASSERT_EQ(engine.catalog()->ReadRecord(n, &r), kOk);
      EXPECT_GT(+r.OwnId, kLastSystemRecord) << core::RecordName(r);
      EXPECT_EQ(+r.Engine, core::kEngineQuickNtfs);
      if (r.IsDirectory) {
        EXPECT_TRUE(folders.insert(uint32_t{r.OwnId}).second) << core::RecordName(r);
      }
    }
    EXPECT_EQ(tree.size(), engine.GetFoundCount());
  }
}

TEST_F(FastNtfsTest, RecoversDeletedFilesIdenticalToTheOriginals) {
  for (const char* name : {"ntfs_deleted", "ntfs_4k"}) {
    SCOPED_TRACE(name);
    CFastNtfsRecovery engine;
    ASSERT_EQ(ScanImage(&engine, fixtures_ / (std::string(name) + ".img")), kOk);
    auto tree = Tree(&engine);
    fs::path originals = fixtures_ / (std::string(name) + "_orig");
    size_t compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(originals)) {
      if (!entry.is_regular_file()) continue;
      std::string path = fs::relative(entry.path(), originals).string();
      // The folder "Lost" lost its slot to a new file: its files hang under a lost folder.
      if (path.rfind("Lost/", 0) == 0) continue;
      // "Frag/frag two.bin" is found although ntfs-3g removed its name from the extension
      // record it had moved it to, and its data are mapped whole although the tail of its map
      // lies past the recorded size of its attribute list.
      auto it = tree.find(path);
      if (it == tree.end()) {
        ADD_FAILURE() << "not listed: " << path;
        continue;
      }
      int rc = -1;
      auto got = RecoverBytes(&engine, it->second.record, tmp_ / "out" / path, &rc);
      ASSERT_EQ(rc, kOk) << path;
      ASSERT_EQ(got, testing::ReadFileBytes(entry.path())) << path;
      ++compared;
    }
    EXPECT_GE(compared, 3u);
  }
}

// Pictures and a font as ImageMagick, ffmpeg and a font package write them: each is found, passes
// its content check, is listed, and comes back byte for byte. The check and the listing are
// asserted apart from finding and copying, so that a file that fails shows which step it fails.
TEST_F(FastNtfsTest, FilesAsTheirProgramsWriteThemPassTheContentCheck) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, fixtures_ / "ntfs_deleted.img"), kOk);
  auto tree = Tree(&engine);
  for (const auto& file : testing::kWrittenFiles) {
    const std::string path = std::string("Pictures/") + file.name;
    SCOPED_TRACE(path + " (" + file.first_sector + ")");
    FoundFileRecord found;
    bool have = false;
    for (uint32_t n = 1; n <= engine.GetFoundCount() && !have; ++n) {
      ASSERT_EQ(engine.catalog()->ReadRecord(n, &found), kOk);
      std::string folder;
      engine.GetFullPath(found, &folder);
      have = !found.IsDirectory && folder + std::string(core::RecordName(found)) == path;
    }
    if (!have) {
      ADD_FAILURE() << "not found by the scan";
      continue;
    }
    EXPECT_EQ(+found.ContentOk, 1u) << "content check failed";
    EXPECT_EQ(tree.count(path), 1u) << "left out of the listing";
    int rc = -1;
    auto got = RecoverBytes(&engine, found, tmp_ / "pictures" / file.name, &rc);
    EXPECT_EQ(rc, kOk);
    EXPECT_TRUE(got == testing::ReadFileBytes(fixtures_ / "ntfs_deleted_orig" / path));
  }
}

TEST_F(FastNtfsTest, FileOfAReusedFolderSlotHangsUnderALostFolder) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, fixtures_ / "ntfs_deleted.img"), kOk);
  auto tree = Tree(&engine);
  // "Lost" was record 64 (the first record made after the system ones); a new file took it.
  auto lost = tree.find("LostFolder64/");
  ASSERT_NE(lost, tree.end());
  EXPECT_EQ(+lost->second.record.IsDirectory, 1u);
  EXPECT_EQ(+lost->second.record.OwnId, 64u);
  for (const char* name : {"inside lost.bin", "note.txt"}) {
    auto it = tree.find(std::string("LostFolder64/") + name);
    ASSERT_NE(it, tree.end()) << name;
    int rc = -1;
    auto got = RecoverBytes(&engine, it->second.record, tmp_ / name, &rc);
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(got, testing::ReadFileBytes(fixtures_ / "ntfs_deleted_orig" / "Lost" / name));
  }
  EXPECT_EQ(tree.count("new in old slot.txt"), 0u);  // in use
}

// New took the slot of the deleted folder Old and is in use; Newer took the slot of Older and
// was deleted since. The sequence numbers tell the files of the old folders from those of the
// new ones: the old ones hang under lost folders, which do not share an id with the folders
// now in those slots.
TEST_F(FastNtfsTest, FilesOfAFolderWhoseSlotAnotherFolderTookHangUnderALostFolder) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, fixtures_ / "ntfs_reused.img"), kOk);
  auto tree = Tree(&engine);
  const struct {
    const char* listed;
    const char* written;
  } files[] = {
      {"New/fresh.txt", "New/fresh.txt"},
      {"Newer/newer.txt", "Newer/newer.txt"},
      {"LostFolder64/old one.txt", "Old/old one.txt"},
      {"LostFolder64/old two.bin", "Old/old two.bin"},
      {"LostFolder65/older.bin", "Older/older.bin"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.listed);
    auto it = tree.find(f.listed);
    ASSERT_NE(it, tree.end());
    int rc = -1;
    auto got = RecoverBytes(&engine, it->second.record, tmp_ / "out" / f.listed, &rc);
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(got, testing::ReadFileBytes(fixtures_ / "ntfs_reused_orig" / f.written));
  }
  for (const char* path : {"New/", "Newer/", "LostFolder64/", "LostFolder65/"}) {
    ASSERT_EQ(tree.count(path), 1u) << path;
  }
  EXPECT_EQ(+tree.at("New/").record.OwnId, 64u);
  EXPECT_EQ(+tree.at("Newer/").record.OwnId, 65u);
  EXPECT_NE(+tree.at("LostFolder64/").record.OwnId, 64u);
  EXPECT_NE(+tree.at("LostFolder65/").record.OwnId, 65u);
  EXPECT_EQ(tree.size(), 10u);  // six files, scratch3 among them, and four folders
}

// Deleted folders with nothing in them are listed where they were, and copied out as folders.
TEST_F(FastNtfsTest, DeletedFoldersThatHoldNothingAreListed) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, fixtures_ / "ntfs_deleted.img"), kOk);
  auto tree = Tree(&engine);
  for (const char* path : {"Tree/A/B/C/Empty/", "Hollow/", "Hollow/Inner/",
                           "Hollow/Inner/Innermost/", "Docs/Old and empty/"}) {
    EXPECT_EQ(tree.count(path), 1u) << path;
  }
  auto hollow = tree.find("Hollow/");
  ASSERT_NE(hollow, tree.end());
  fs::path dest = tmp_ / "hollow" / "Hollow";
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) -
             static_cast<int>(hollow->second.depth);
  ASSERT_EQ(engine.Recover(&hollow->second.record, dest, base), kOk);
  EXPECT_TRUE(fs::is_directory(dest / "Inner" / "Innermost"));
}

TEST_F(FastNtfsTest, RecoversAFolderTree) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, fixtures_ / "ntfs_deleted.img"), kOk);
  auto tree = Tree(&engine);
  auto it = tree.find("Tree/");
  ASSERT_NE(it, tree.end());
  fs::path dest = tmp_ / "tree" / "Tree";
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) -
             static_cast<int>(it->second.depth);
  ASSERT_EQ(engine.Recover(&it->second.record, dest, base), kOk);
  fs::path orig = fixtures_ / "ntfs_deleted_orig" / "Tree";
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(orig)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), orig);
    EXPECT_EQ(testing::ReadFileBytes(dest / rel), testing::ReadFileBytes(e.path())) << rel;
    ++n;
  }
  EXPECT_EQ(n, 5u);
}

TEST_F(FastNtfsTest, FactoryBuildsTheEngineAndASavedScanReopens) {
  fs::path image = fixtures_ / "ntfs_deleted.img";
  auto engine = core::CreateEngineForImage(image, 0, false);
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(dynamic_cast<CFastNtfsRecovery*>(engine.get()), nullptr);
  core::ScanLogStore::Instance().StartNewScanFolder();
  struct Progress {
    std::vector<int> percents;
    static int Fn(void* u, int percent, int, int64_t, uint64_t, uint64_t, uint64_t, int) {
      static_cast<Progress*>(u)->percents.push_back(percent);
      return 0;
    }
  } progress;
  engine->SetCallbacks(&Progress::Fn, nullptr, &progress, 100);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  ASSERT_FALSE(progress.percents.empty());
  EXPECT_EQ(progress.percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
  auto tree = Tree(engine.get());
  std::string name = static_cast<CFastNtfsRecovery*>(engine.get())->catalog()->name();
  EXPECT_EQ(name.rfind("Fast_0_", 0), 0u);

  auto again = core::CreateEngineForImage(image, 0, false);
  ASSERT_EQ(again->Scan(&name), kOk);
  EXPECT_EQ(Tree(again.get()).size(), tree.size());

  core::RecordList list;
  EXPECT_EQ(engine->ListChildren(nullptr, 1, &list), kErrInvalidParameter);
  EXPECT_TRUE(list.empty());
}

TEST_F(FastNtfsTest, CancelStopsTheScan) {
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(fixtures_ / "ntfs_deleted.img", 0), kOk);
  core::ScanLogStore::Instance().StartNewScanFolder();
  auto stop = [](void*, int, int, int64_t, uint64_t, uint64_t, uint64_t, int) {
    return kCancelled;
  };
  engine.SetCallbacks(stop, nullptr, nullptr, 100);
  EXPECT_EQ(engine.Scan(nullptr), kCancelled);
  // The first chunk of 1024 records was handled before the callback answered.
  EXPECT_GT(engine.GetFoundCount(), 0u);
  EXPECT_LT(engine.GetFoundCount(), 750u);
}

// --- Damaged MFTs: a copy of the image with records changed in place.

class DamagedMftTest : public FastNtfsTest {
 protected:
  void SetUp() override {
    FastNtfsTest::SetUp();
    image_ = tmp_ / "damaged.img";
    fs::copy_file(fixtures_ / "ntfs_deleted.img", image_);
    ASSERT_EQ(disk::OpenImageDevice(image_, &device_), kOk);
    ASSERT_EQ(volume_.Open(&device_, 0, device_.sector_count), kOk);
  }

  // Byte offset of record `n` in the image (the fixture's MFT is one run at its start).
  uint64_t RecordOffset(uint32_t n) { return volume_.RecordSector(n) * 512; }

  void Patch(uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  // Points the parent reference of record `n`'s first $FILE_NAME at `parent`.
  void SetParent(uint32_t n, uint32_t parent) {
    std::vector<uint8_t> rec;
    ASSERT_EQ(volume_.ReadRecord(n, &rec), kOk);
    AttributeWalker walker(rec.data(), rec.size());
    AttributeView a;
    while (walker.Next(&a) && a.type != kAttrFileName) {
    }
    ASSERT_EQ(a.type, kAttrFileName);
    uint64_t at = a.offset + le16(a.data, kAttrValueOffset) + kFnParent;
    std::vector<uint8_t> ref(8);
    put_le64(ref.data(), 0, parent);
    Patch(RecordOffset(n) + at, ref);
  }

  fs::path image_;
  disk::SectorDevice device_;
  NtfsVolume volume_;
};

TEST_F(DamagedMftTest, ParentChainThatLoopsEnds) {
  // Tree/A/B/C: make A's parent B, so that C → B → A → B → ...
  auto fls = FlsDeletedFiles(image_);
  uint32_t deep = fls.at("Tree/A/B/C/deep.txt");
  uint32_t a = fls.at("Tree/A/a.txt") - 1;  // the folder A was made just before a.txt
  uint32_t b = fls.at("Tree/A/B/b.bin") - 1;
  SetParent(a, b);
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, image_), kOk);
  bool found = false;
  for (uint32_t n = 1; n <= engine.GetFoundCount(); ++n) {
    FoundFileRecord r;
    ASSERT_EQ(engine.catalog()->ReadRecord(n, &r), kOk);
    if (r.OwnId == deep) {
      found = true;
      std::string path;
      EXPECT_EQ(engine.GetFullPath(r, &path), kOk);
    }
  }
  EXPECT_TRUE(found);
  // Files outside the loop keep their paths.
  EXPECT_EQ(Tree(&engine).count("Docs/Reports/2019/figures.bin"), 1u);
}

TEST_F(DamagedMftTest, GarbageRecordsAreSkipped) {
  // Deleted records of Many/ overwritten with random bytes that keep the "FILE" signature and
  // a free flag word; some keep a plausible header with absurd lengths.
  auto fls = FlsDeletedFiles(image_);
  std::mt19937 rng(1234);
  std::vector<uint32_t> spoiled;
  for (int i = 2; i <= 400; i += 2) spoiled.push_back(fls.at("Many/f" + std::to_string(i) + ".txt"));
  for (size_t k = 0; k < spoiled.size(); ++k) {
    std::vector<uint8_t> rec(1024);
    for (auto& b : rec) b = static_cast<uint8_t>(rng());
    put_le32(rec.data(), 0, kFileSignature);
    put_le16(rec.data(), kRecFlags, 0);
    put_le64(rec.data(), kRecBaseReference, 0);
    if (k % 2 == 0) {
      put_le16(rec.data(), kRecUsaOffset, 0x30);
      put_le16(rec.data(), kRecUsaCount, 3);
      put_le16(rec.data(), kRecFirstAttribute, static_cast<uint16_t>(0x38 + (k % 5) * 0x100));
      put_le32(rec.data(), kRecBytesInUse, k % 3 ? 0xFFFFFFFF : 1024);
      // An attribute that claims to run past the record, or a $FILE_NAME with a long name;
      // the first-attribute offset may itself point past the record.
      size_t at = 0x38 + (k % 5) * 0x100;
      if (at + 0x20 <= rec.size()) {
        put_le32(rec.data(), at, k % 4 ? kAttrFileName : kAttrData);
        put_le32(rec.data(), at + 4, k % 3 ? 0x2000 : 0x60);
        rec[at + 8] = k % 4 == 0;
        put_le16(rec.data(), at + kAttrValueOffset, 0x18);
        put_le32(rec.data(), at + kAttrValueLength, 0x48);
      }
    }
    Patch(RecordOffset(spoiled[k]), rec);
  }
  CFastNtfsRecovery engine;
  ASSERT_EQ(ScanImage(&engine, image_), kOk);
  auto tree = Tree(&engine);
  EXPECT_EQ(tree.count("Docs/Reports/2019/figures.bin"), 1u);
  EXPECT_EQ(tree.count("Many/f402.txt"), 1u);
  // Whatever the garbage yielded can be copied out without a crash.
  size_t i = 0;
  for (const auto& [path, f] : tree) {
    if (f.record.IsDirectory) continue;
    engine.Recover(&f.record, tmp_ / "g" / std::to_string(i++), 0);
  }
}

// The attribute list of "Frag/frag two.bin" rewritten: its data start in the base record and
// continue in an extension record. Whatever the list says, the scan ends, and the file is
// either copied whole or the copy fails: never a loop, never a short file reported as copied.
TEST_F(DamagedMftTest, HostileAttributeListsAreBounded) {
  uint32_t number = 0;
  {
    CFastNtfsRecovery engine;
    ASSERT_EQ(ScanImage(&engine, image_), kOk);
    auto tree = Tree(&engine);
    ASSERT_EQ(tree.count("Frag/frag two.bin"), 1u);
    number = tree.at("Frag/frag two.bin").record.OwnId;
  }
  std::vector<uint8_t> rec;
  ASSERT_EQ(volume_.ReadRecord(number, &rec), kOk);
  AttributeWalker walker(rec.data(), rec.size());
  AttributeView list;
  while (walker.Next(&list) && list.type != kAttrAttributeList) {
  }
  ASSERT_EQ(list.type, kAttrAttributeList);
  ASSERT_TRUE(list.non_resident);
  std::vector<DataRun> runs;
  ASSERT_EQ(DecodeRunList(list, &runs), 1u);
  const uint64_t list_at = runs[0].lcn * volume_.cluster_size();
  const uint64_t list_size_at = RecordOffset(number) + list.offset + kAttrDataSize;
  std::vector<uint8_t> entries;
  ASSERT_TRUE(volume_.ReadAttributeList(list, &entries));
  // The extension record with the data's tail, and the one with the name.
  uint32_t tail = 0, name = 0;
  for (size_t pos = 0; pos + kAlHeaderSize <= entries.size() && le32(entries.data(), pos);
       pos += le16(entries.data(), pos + kAlLength)) {
    uint32_t type = le32(entries.data(), pos + kAlType);
    uint32_t in = static_cast<uint32_t>(le64(entries.data(), pos + kAlReference));
    if (type == kAttrData && in != number) tail = in;
    if (type == kAttrFileName) name = in;
  }
  ASSERT_NE(tail, 0u);
  ASSERT_NE(name, 0u);
  auto entry = [](uint32_t type, uint64_t vcn, uint32_t record, uint16_t length = 32) {
    std::vector<uint8_t> e(32);
    put_le32(e.data(), kAlType, type);
    put_le16(e.data(), kAlLength, length);
    e[7] = kAlHeaderSize;  // name offset
    put_le64(e.data(), kAlLowestVcn, vcn);
    put_le64(e.data(), kAlReference, uint64_t{1} << kReferenceSequenceShift | record);
    return e;
  };
  // The entries every case keeps: the name's and the first data segment's.
  auto head = [&] {
    std::vector<uint8_t> l;
    for (auto e : {entry(kAttrStandardInformation, 0, number), entry(kAttrFileName, 0, name),
                   entry(kAttrData, 0, number)}) {
      l.insert(l.end(), e.begin(), e.end());
    }
    return l;
  };
  auto with = [&](std::vector<std::vector<uint8_t>> more) {
    std::vector<uint8_t> l = head();
    for (const auto& e : more) l.insert(l.end(), e.begin(), e.end());
    return l;
  };
  auto repeated = [&](const std::vector<uint8_t>& e, size_t n) {
    std::vector<std::vector<uint8_t>> v(n, e);
    return with(v);
  };
  // The first segment's clusters: where the tail's entry must start.
  FileData first;
  {
    std::vector<uint8_t> base = rec;
    // Hide the list so that only the base record's own segment is read.
    AttributeWalker w(base.data(), base.size());
    AttributeView a;
    while (w.Next(&a) && a.type != kAttrAttributeList) {
    }
    put_le32(base.data(), a.offset, kAttrStandardInformation);
    ASSERT_EQ(volume_.LocateData(base.data(), &first), kOk);
  }
  const uint64_t vcn = TotalClusters(first.runs);
  ASSERT_GT(vcn, 0u);

  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    uint64_t size;  // recorded size of the list
    bool listed;
    bool whole;  // copied whole, else the copy fails
  } cases[] = {
      {"as it should be", with({entry(kAttrData, vcn, tail)}), 4 * 32, true, true},
      {"the tail's entry past the recorded size", with({entry(kAttrData, vcn, tail)}), 3 * 32, true,
       true},
      {"the tail's entry again and again", repeated(entry(kAttrData, vcn, tail), 120), 4 * 32, true,
       true},
      {"the first segment's entry over and over", repeated(entry(kAttrData, 0, number), 120),
       4 * 32, true, false},
      {"the tail in the base record", with({entry(kAttrData, vcn, number)}), 4 * 32, true, false},
      {"the tail in another file's record", with({entry(kAttrData, vcn, 64)}), 4 * 32, true, false},
      {"the tail at the wrong place", with({entry(kAttrData, vcn - 1, tail)}), 4 * 32, true, false},
      {"an entry of length 0", with({entry(kAttrData, vcn, tail, 0)}), 4 * 32, true, false},
      {"an entry longer than the list", with({entry(kAttrData, vcn, tail, 0x7FF0)}), 4 * 32, true,
       false},
      {"a recorded size of a terabyte", with({entry(kAttrData, vcn, tail)}), uint64_t{1} << 40,
       false, false},
  };
  fs::path pristine = tmp_ / "pristine.img";
  fs::copy_file(image_, pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing);
    std::vector<uint8_t> cluster(volume_.cluster_size());
    ASSERT_LE(c.list.size(), cluster.size());
    std::copy(c.list.begin(), c.list.end(), cluster.begin());
    Patch(list_at, cluster);
    std::vector<uint8_t> size(8);
    put_le64(size.data(), 0, c.size);
    Patch(list_size_at, size);
    CFastNtfsRecovery engine;
    ASSERT_EQ(ScanImage(&engine, image_), kOk);
    auto tree = Tree(&engine);
    auto it = tree.find("Frag/frag two.bin");
    ASSERT_EQ(it != tree.end(), c.listed);
    if (!c.listed) continue;
    int rc = -1;
    auto got = RecoverBytes(&engine, it->second.record, tmp_ / "two" / c.what, &rc);
    if (c.whole) {
      EXPECT_EQ(rc, kOk);
      EXPECT_TRUE(
          got == testing::ReadFileBytes(fixtures_ / "ntfs_deleted_orig" / "Frag" / "frag two.bin"));
    } else {
      EXPECT_NE(rc, kOk);
    }
  }
}

// Record 0 that maps no MFT: the open and the scan fail with an error instead of reporting an
// empty volume.
TEST_F(DamagedMftTest, UnusableMftRecordZeroFailsTheScan) {
  const uint64_t rec0 = RecordOffset(0);
  struct Case {
    const char* what;
    std::function<void()> damage;
    int rc;
  } cases[] = {
      {"no FILE signature", [&] { Patch(rec0, {'B', 'A', 'A', 'D'}); }, kErrFileCorrupt},
      // The $DATA attribute (at 0x100 in mkntfs's record 0) turned into another type.
      {"no data stream", [&] { Patch(rec0 + 0x100, {0x90, 0, 0, 0}); }, kErrFileCorrupt},
      {"no update sequence", [&] { Patch(rec0 + kRecUsaCount, {0, 0}); }, kErrFileCorrupt},
      {"cut off by the image's end", [&] { fs::resize_file(image_, rec0 + 512); },
       kErrInvalidParameter},
  };
  fs::path pristine = tmp_ / "pristine.img";
  fs::copy_file(image_, pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing);
    c.damage();
    CFastNtfsRecovery engine;
    EXPECT_EQ(engine.OpenImage(image_, 0), c.rc);
    core::ScanLogStore::Instance().StartNewScanFolder();
    EXPECT_EQ(engine.Scan(nullptr), c.rc);
    EXPECT_EQ(engine.GetFoundCount(), 0u);
  }
}

// The MFT's last chunk cut off, either before the volume is opened (the image is shorter than
// the volume) or after (reads fail): the records that can still be read are reported.
TEST_F(DamagedMftTest, UnreadableMftRecordsAreSkipped) {
  const uint64_t records = volume_.RecordCount();
  ASSERT_GT(records, 2048u);
  const uint32_t cut_record = static_cast<uint32_t>((records - 1) / 1024 * 1024 + 100);
  ASSERT_LT(cut_record, records);
  const uint64_t cut = RecordOffset(cut_record) + 512;
  auto fls = FlsDeletedFiles(image_);
  fs::path pristine = tmp_ / "pristine.img";
  fs::copy_file(image_, pristine);
  for (bool before_open : {true, false}) {
    SCOPED_TRACE(before_open ? "cut before the open" : "cut after the open");
    fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing);
    if (before_open) fs::resize_file(image_, cut);
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(image_, 0), kOk);
    if (!before_open) fs::resize_file(image_, cut);
    core::ScanLogStore::Instance().StartNewScanFolder();
    engine.SetCallbacks(nullptr, nullptr, nullptr, 100);
    ASSERT_EQ(engine.Scan(nullptr), kOk);
    std::set<uint32_t> found;
    for (uint32_t n = 1; n <= engine.GetFoundCount(); ++n) {
      FoundFileRecord r;
      ASSERT_EQ(engine.catalog()->ReadRecord(n, &r), kOk);
      found.insert(uint32_t{r.OwnId});
    }
    size_t readable = 0, lost = 0;
    for (const auto& [path, entry] : fls) {
      if (RecordOffset(entry) + volume_.record_size() <= cut) {
        EXPECT_EQ(found.count(entry), 1u) << path;
        ++readable;
      } else {
        EXPECT_EQ(found.count(entry), 0u) << path;
        ++lost;
      }
    }
    EXPECT_GT(readable, 500u);
    EXPECT_GT(lost, 0u);
  }
}

// Crafted run lists of $MFT's data stream: the list ends at the first implausible run and the
// MFT is never taken to be larger than the volume, so a scan ends quickly.
TEST_F(DamagedMftTest, CraftedMftRunListIsBounded) {
  const uint64_t data = RecordOffset(0) + 0x100;  // mkntfs's $DATA, 0x40 bytes of run list
  const uint64_t volume_records =
      volume_.total_clusters() * volume_.cluster_size() / volume_.record_size();
  // A run of 0x1FF0 clusters at cluster 4, then `more` runs of the same clusters again.
  auto repeated = [](int more) {
    std::vector<uint8_t> r = {0x22, 0xF0, 0x1F, 0x04, 0x00};
    for (int i = 0; i < more; ++i) r.insert(r.end(), {0x12, 0xF0, 0x1F, 0x00});
    return r;
  };
  auto then = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> runs;
    int rc;
    uint64_t records;  // what the volume then holds
  } cases[] = {
      {"a run past the volume", {0x48, 0, 0, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0},
       kErrFileCorrupt, 0},
      {"a sparse run", {0x03, 0, 0, 1}, kErrFileCorrupt, 0},
      {"runs over the volume many times", repeated(14), kOk, volume_records},
      // Its cluster number wraps past 2^64 with the length added.
      {"a good run, then a huge one",
       then(repeated(0), {0x88, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x70}), kOk,
       0x1FF0 * 4},
  };
  fs::path pristine = tmp_ / "pristine.img";
  fs::copy_file(image_, pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing);
    ASSERT_LE(c.runs.size(), 0x3Fu);
    std::vector<uint8_t> list(0x40);
    std::copy(c.runs.begin(), c.runs.end(), list.begin());
    Patch(data + kAttrNonResidentHeader, list);
    std::vector<uint8_t> size(8);
    put_le64(size.data(), 0, uint64_t{1} << 52);
    for (int field : {kAttrAllocatedSize, kAttrDataSize, kAttrInitializedSize}) {
      Patch(data + field, size);
    }
    disk::SectorDevice device;
    ASSERT_EQ(disk::OpenImageDevice(image_, &device), kOk);
    NtfsVolume volume;
    EXPECT_EQ(volume.Open(&device, 0, device.sector_count), c.rc);
    if (c.rc == kOk) {
      EXPECT_EQ(volume.RecordCount(), c.records);
    }
    CFastNtfsRecovery engine;
    engine.OpenImage(image_, 0);
    core::ScanLogStore::Instance().StartNewScanFolder();
    EXPECT_EQ(engine.Scan(nullptr), c.rc);
  }
}

}  // namespace
}  // namespace korvalin::ntfs

namespace korvalin::ntfs {
namespace {

TEST(NtfsCommandLine, ScanListsAndRecoverCopiesDeletedFiles) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  auto dir = testing::EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img");
  testing::TempDir tmp;
  std::string img = testing::ShellQuote((dir / "ntfs_4k.img").string());
  std::string env = "XDG_DATA_HOME=" + testing::ShellQuote(tmp.path().string()) + " ";
  auto scan = testing::RunShell(env + testing::ShellQuote(KV_BINARY) +
                                " scan --mode deleted -q " + img);
  ASSERT_EQ(scan.status, 0) << scan.err;
  EXPECT_NE(scan.out.find("large.bin"), std::string::npos) << scan.out;
  auto rec = testing::RunShell(env + testing::ShellQuote(KV_BINARY) +
                               " recover --mode deleted -q --to " +
                               testing::ShellQuote((tmp / "out").string()) + " " + img);
  ASSERT_EQ(rec.status, 0) << rec.err;
  auto want = testing::ReadFileBytes(dir / "ntfs_4k_orig" / "Folder" / "Sub" / "large.bin");
  bool same = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "out")) {
    if (e.path().filename() == "large.bin") same = testing::ReadFileBytes(e.path()) == want;
  }
  EXPECT_TRUE(same);
}

TEST(NtfsCommandLine, ListsAndRecoversFilesAsTheirProgramsWriteThem) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  auto dir = testing::EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img");
  testing::ExpectWrittenFilesFromTheCommandLine(dir / "ntfs_deleted.img",
                                                dir / "ntfs_deleted_orig" / "Pictures");
}

// Record 0 of the MFT without its signature: the scan says why it found nothing and fails; the
// deep scan still carves.
TEST(NtfsCommandLine, ScanOfAVolumeWithADamagedMftFails) {
  if (!std::filesystem::exists(KV_BINARY)) GTEST_SKIP() << "korvalin is not built";
  auto dir = testing::EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img");
  testing::TempDir tmp;
  auto image = tmp / "damaged.img";
  std::filesystem::copy_file(dir / "ntfs_deleted.img", image);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(image, &device), kOk);
  NtfsVolume volume;
  ASSERT_EQ(volume.Open(&device, 0, device.sector_count), kOk);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(volume.RecordSector(0) * 512));
    f.write("BAAD", 4);
  }
  std::string env = "XDG_DATA_HOME=" + testing::ShellQuote(tmp.path().string()) + " ";
  auto scan = testing::RunShell(env + testing::ShellQuote(KV_BINARY) +
                                " scan --mode deleted -q " +
                                testing::ShellQuote(image.string()));
  EXPECT_EQ(scan.status, 1) << scan.out;
  EXPECT_NE(scan.err.find("the scan stopped: the file system's records are damaged"),
            std::string::npos)
      << scan.err;
  // The deep mode is for such a volume: it says what it could not read, and finds the files by
  // their content (the deleted pictures and font among them).
  auto deep = testing::RunShell(env + testing::ShellQuote(KV_BINARY) + " scan --mode deep -q " +
                                testing::ShellQuote(image.string()));
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_NE(deep.err.find("the whole range was searched by content"), std::string::npos)
      << deep.err;
  for (const char* ext : {".jpg  ", ".bmp  ", ".ttf  "}) {
    EXPECT_NE(deep.out.find(ext), std::string::npos) << ext << "\n" << deep.out;
  }
}

}  // namespace
}  // namespace korvalin::ntfs

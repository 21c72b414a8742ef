// The quick FAT engine on real images made by mkfs.fat and mtools, checked against sleuthkit's
// `fls -rd` and against the files that were written; then on copies of those images damaged on
// purpose.
#include "fat/fast_fat_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "fat_test_util.h"

#include "support/scan_log_for_tests.h"
#include "support/written_files.h"
#include "platform/error_codes.h"

namespace korvalin::fat {
namespace {

using korvalin::testing::ReadFileBytes;
using korvalin::testing::RunShell;
using korvalin::testing::ShellQuote;
using korvalin::testing::TempDir;
using korvalin::testing::WriteFileBytes;
using testing::FatFixtures;
using testing::FindEntry;
using testing::ScanImage;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream in(path);
  for (std::string p; std::getline(in, p, '/');) parts.push_back(p);
  return parts;
}

// Paths compared without regard to ASCII case, with the first character of a component that
// starts with a deleted-entry mark ('!' here, '_' in fls) matching any character.
bool SamePath(const std::string& a, const std::string& b) {
  auto pa = Split(Lower(a)), pb = Split(Lower(b));
  if (pa.size() != pb.size()) return false;
  for (size_t i = 0; i < pa.size(); ++i) {
    std::string x = pa[i], y = pb[i];
    if (x.size() != y.size()) return false;
    bool marked = !x.empty() && (x[0] == '!' || x[0] == '_' || y[0] == '!' || y[0] == '_');
    if (marked) x[0] = y[0];
    if (x != y) return false;
  }
  return true;
}

// Deleted files as sleuthkit lists them.
std::vector<std::string> FlsDeletedFiles(const std::filesystem::path& image) {
  auto r = RunShell("fls -rdp " + ShellQuote(image.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> files;
  std::stringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("r/r", 0) != 0) continue;
    std::string path = line.substr(line.find('\t') + 1);
    // Orphans lie in folders no walk from the root reaches; the quick scan only counts those.
    if (path.rfind("$OrphanFiles/", 0) == 0) continue;
    files.push_back(path);
  }
  return files;
}

// The originals written into an image and deleted since, relative to its *_src folder.
std::vector<std::string> DeletedOriginals(const std::filesystem::path& src) {
  const std::set<std::string> live = {"KEEP.TXT", "Docs/live1.txt", "other/z.bin", "big.bin"};
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src)) {
    std::string rel = std::filesystem::relative(e.path(), src).string();
    if (e.is_regular_file() && !live.count(rel)) out.push_back(rel);
  }
  return out;
}

class FatImage : public ::testing::TestWithParam<const char*> {
 protected:
  std::filesystem::path Image() const { return FatFixtures() / (std::string(GetParam()) + ".img"); }
  std::filesystem::path Sources() const {
    return FatFixtures() / (std::string(GetParam()) + "_src");
  }
};

TEST_P(FatImage, FindsTheDeletedFilesThatSleuthkitLists) {
  auto run = ScanImage(Image());
  ASSERT_TRUE(run->engine);
  ASSERT_EQ(run->result, 0);
  std::vector<std::string> expected = FlsDeletedFiles(Image());
  ASSERT_FALSE(expected.empty());
  // A picture whose first sector is no picture is kept out of the listing.
  auto fake = std::find_if(expected.begin(), expected.end(),
                           [](const std::string& w) { return SamePath(w, "Docs/fake.jpg"); });
  ASSERT_NE(fake, expected.end());
  expected.erase(fake);
  EXPECT_FALSE(run->by_path.count("Docs/!ake.jpg"));
  ASSERT_TRUE(run->by_path.count("Docs/!hoto.jpg"));
  EXPECT_EQ(+run->by_path["Docs/!hoto.jpg"].ContentOk, 1u);
  EXPECT_EQ(run->engine->GetFoundCount(), run->by_path.size() + 1);
  // Every file once: the files of a deleted folder inside another deleted folder are not
  // listed again under the outer one.
  std::set<std::string> once(run->files.begin(), run->files.end());
  EXPECT_EQ(once.size(), run->files.size());
  for (const auto& want : expected) {
    bool found = std::any_of(run->files.begin(), run->files.end(),
                             [&](const std::string& f) { return SamePath(f, want); });
    EXPECT_TRUE(found) << "not found: " << want;
  }
  for (const auto& f : run->files) {
    bool listed = std::any_of(expected.begin(), expected.end(),
                              [&](const std::string& w) { return SamePath(f, w); });
    EXPECT_TRUE(listed) << "reported but not deleted: " << f;
  }
  // Short names of deleted entries carry '!' for the lost first letter, and keep the case
  // the entry's case byte gives them (mtools marks names written in lower case).
  EXPECT_TRUE(run->by_path.count("!ELROOT.BIN"));
  EXPECT_TRUE(run->by_path.count("!OTES.TXT"));
  EXPECT_TRUE(run->by_path.count("OldFolder/Sub/!.bin"));
  // A file whose attribute byte is 0 (its archive bit cleared) is a file all the same.
  EXPECT_TRUE(run->by_path.count("!lain.txt"));
  // Live files in live folders are not reported; the folders on the way to finds are.
  EXPECT_FALSE(run->by_path.count("KEEP.TXT") || run->by_path.count("keep.txt"));
  EXPECT_FALSE(run->by_path.count("Docs/live1.txt"));
  ASSERT_TRUE(run->by_path.count("Docs"));
  EXPECT_EQ(+run->by_path["Docs"].Reserved10, 0u);
  ASSERT_TRUE(run->by_path.count("OldFolder"));
  EXPECT_EQ(+run->by_path["OldFolder"].Reserved10, 1u);
  EXPECT_TRUE(run->by_path.count("Docs/日本語ファイル.dat"));
  EXPECT_TRUE(run->by_path.count("Docs/♫ song.mp3"));
}

TEST_P(FatImage, SaysHowManyDeletedFoldersCouldNotBeFollowed) {
  // Lost/ was deleted and its cluster taken by a live file: its files are out of reach.
  auto run = ScanImage(Image());
  ASSERT_EQ(run->result, 0);
  EXPECT_NE(run->engine->ScanNote().find("1 deleted folder could not be followed"),
            std::string::npos)
      << run->engine->ScanNote();
  EXPECT_NE(run->engine->ScanNote().find("--mode deep"), std::string::npos);
  EXPECT_FALSE(std::any_of(run->files.begin(), run->files.end(),
                           [](const std::string& f) { return f.find("orphan") != f.npos; }));
}

TEST_P(FatImage, RecoversTheOriginalBytes) {
  auto run = ScanImage(Image());
  ASSERT_EQ(run->result, 0);
  std::vector<uint8_t> image = ReadFileBytes(Image());
  std::vector<std::string> originals = DeletedOriginals(Sources());
  TempDir out;
  int n = 0;
  for (const auto& path : run->files) {
    const core::FoundFileRecord& r = run->by_path[path];
    SCOPED_TRACE(path);
    EXPECT_EQ(+r.Engine, core::kEngineQuickFat);
    EXPECT_EQ(+r.PartitionLba, 0u);
    // The record's sector holds its short entry.
    ASSERT_LT(r.MetaLba * 512 + 512, image.size() + 1);
    bool entry_found = false;
    for (size_t off = r.MetaLba * 512; off < r.MetaLba * 512 + 512; off += 32) {
      const uint8_t* e = &image[off];
      entry_found |= e[0] == 0xE5 && e[11] != 0x0F && le32(e, 28) == r.Size &&
                     le16(e, 26) == (r.OwnId & 0xFFFF);
    }
    EXPECT_TRUE(entry_found);

    auto orig = std::find_if(originals.begin(), originals.end(),
                             [&](const std::string& o) { return SamePath(path, o); });
    // The holes in Gaps/ were overwritten by gappy.bin; nothing of them is left to compare.
    if (orig == originals.end() && path.rfind("Gaps/", 0) == 0) continue;
    ASSERT_NE(orig, originals.end());
    std::vector<uint8_t> want = ReadFileBytes(Sources() / *orig);
    std::filesystem::path dest = out / ("f" + std::to_string(n++));
    int rc = run->engine->Recover(&r, dest, 0);
    std::vector<uint8_t> got = ReadFileBytes(dest);
    if (*orig == "victim.bin") {
      // Its first cluster went to other/w.bin (deleted again, so free) and its second to
      // other/z.bin (live). Deleted data goes on in the free clusters, skipping those in use:
      // the copy is whole in size, begins with w.bin's bytes and holds victim.bin's own third
      // cluster in second place; no content check can tell, for a .bin file.
      EXPECT_EQ(rc, 0);
      ASSERT_EQ(got.size(), want.size());
      std::vector<uint8_t> w = ReadFileBytes(Sources() / "other/w.bin");
      EXPECT_TRUE(std::equal(w.begin(), w.end(), got.begin()));
      const size_t c = r.ClusterSize;
      EXPECT_TRUE(std::equal(want.begin() + 2 * c, want.end(), got.begin() + c));
      continue;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
  }
  EXPECT_GE(n, 10);

  // Preview of a file that has no preview file hands back its first bytes.
  const core::FoundFileRecord& doc = run->by_path["Docs/A long name document.txt"];
  uint8_t buffer[100];
  uint32_t length = sizeof buffer;
  std::filesystem::path preview;
  ASSERT_EQ(run->engine->Preview(&doc, &preview, buffer, &length, nullptr, nullptr), 0);
  std::vector<uint8_t> want = ReadFileBytes(Sources() / "Docs/A long name document.txt");
  ASSERT_EQ(length, sizeof buffer);
  EXPECT_TRUE(std::equal(buffer, buffer + length, want.begin()));
}

TEST_P(FatImage, RecoversADeletedFolderTree) {
  auto run = ScanImage(Image());
  ASSERT_EQ(run->result, 0);
  ASSERT_TRUE(run->by_path.count("OldFolder"));
  TempDir out;
  std::filesystem::path dest = out / "OldFolder";
  // The folder's relation depth is 1: its destination's "/" count minus the base depth.
  const std::string& s = dest.native();
  int slashes = static_cast<int>(std::count(s.begin(), s.end() - 1, '/'));
  ASSERT_EQ(run->engine->Recover(&run->by_path["OldFolder"], dest, slashes - 1), 0);
  for (const char* f : {"Long named inside folder.doc", "Sub"}) {
    EXPECT_TRUE(std::filesystem::exists(dest / f)) << f;
  }
  EXPECT_TRUE(ReadFileBytes(dest / "Long named inside folder.doc") ==
              ReadFileBytes(Sources() / "OldFolder/Long named inside folder.doc"));
  EXPECT_TRUE(ReadFileBytes(dest / "Sub/!.bin") ==
              ReadFileBytes(Sources() / "OldFolder/Sub/c.bin"));
}

// Pictures and a font as ImageMagick, ffmpeg and a font package write them: each is found, passes
// its content check, is listed, and comes back byte for byte. The check and the listing are
// asserted apart from finding and copying, so that a file that fails shows which step it fails.
TEST_P(FatImage, FilesAsTheirProgramsWriteThemPassTheContentCheck) {
  auto run = ScanImage(Image());
  ASSERT_EQ(run->result, 0);
  std::vector<core::FoundFileRecord> all = testing::CatalogueRecords(*run);
  TempDir out;
  for (const auto& file : korvalin::testing::kWrittenFiles) {
    const std::string path = std::string("Pictures/") + file.name;
    SCOPED_TRACE(path + " (" + file.first_sector + ")");
    auto found = std::find_if(all.begin(), all.end(), [&](const core::FoundFileRecord& r) {
      std::string folder;
      run->engine->GetFullPath(r, &folder);
      return !r.IsDirectory && folder + std::string(core::RecordName(r)) == path;
    });
    if (found == all.end()) {
      ADD_FAILURE() << "not found by the scan";
      continue;
    }
    EXPECT_EQ(+found->ContentOk, 1u) << "content check failed";
    EXPECT_TRUE(run->by_path.count(path)) << "left out of the listing";
    std::filesystem::path dest = out / file.name;
    EXPECT_EQ(run->engine->Recover(&*found, dest, 0), 0);
    EXPECT_TRUE(ReadFileBytes(dest) == ReadFileBytes(Sources() / path));
  }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, FatImage, ::testing::Values("fat12", "fat16", "fat32"));

// Copies of the fixture images, patched.
class DamagedImage : public ::testing::Test {
 protected:
  std::vector<uint8_t> Load(const char* name) { return ReadFileBytes(FatFixtures() / name); }
  std::filesystem::path Save(const std::vector<uint8_t>& bytes) {
    std::filesystem::path p = dir_ / ("img" + std::to_string(count_++) + ".img");
    WriteFileBytes(p, bytes);
    return p;
  }
  TempDir dir_;
  int count_ = 0;
};

// Offsets within a mkfs.fat image, from its boot sector.
struct Places {
  explicit Places(const std::vector<uint8_t>& img) {
    EXPECT_TRUE(DeriveFatLayout(img.data(), &layout));
  }
  size_t FatEntry16(uint32_t n) const { return layout.reserved_sectors * 512 + n * 2; }
  size_t FatEntry32(uint32_t n) const { return layout.reserved_sectors * 512 + n * 4; }
  size_t Cluster(uint32_t n) const { return layout.ClusterSector(n) * 512; }
  FatLayout layout;
};

TEST_F(DamagedImage, LiveFilesInsideADeletedFolderAreReported) {
  std::vector<uint8_t> img = Load("fat16.img");
  size_t docs = FindEntry(img, "OCS       ", 0x10);
  ASSERT_NE(docs, std::string::npos);
  img[docs] = 0xE5;
  auto run = ScanImage(Save(img));
  ASSERT_EQ(run->result, 0);
  ASSERT_TRUE(run->by_path.count("Docs"));
  EXPECT_EQ(+run->by_path["Docs"].Reserved10, 1u);
  EXPECT_TRUE(run->by_path.count("Docs/live1.txt"));
  EXPECT_TRUE(run->by_path.count("Docs/Nested/Deeper/deep file.bin"));
}

TEST_F(DamagedImage, AFolderWhoseClusterNoLongerStartsWithDotEntriesGivesNothing) {
  std::vector<uint8_t> img = Load("fat16.img");
  auto before = ScanImage(FatFixtures() / "fat16.img");
  ASSERT_TRUE(before->by_path.count("OldFolder"));
  Places at(img);
  std::memset(&img[at.Cluster(before->by_path["OldFolder"].OwnId)], 0, 64);
  auto run = ScanImage(Save(img));
  ASSERT_EQ(run->result, 0);
  for (const auto& f : run->files) EXPECT_NE(f.rfind("OldFolder", 0), 0u) << f;
  EXPECT_TRUE(run->by_path.count("!ELROOT.BIN"));
}

TEST_F(DamagedImage, Fat32DeletedFolderThatLostItsHighWordIsStillFollowed) {
  std::vector<uint8_t> img = Load("fat32.img");
  auto before = ScanImage(FatFixtures() / "fat32.img");
  ASSERT_TRUE(before->by_path.count("OldFolder/Sub/!.bin"));
  uint32_t cluster = before->by_path["OldFolder"].OwnId;
  ASSERT_GT(cluster, 0xFFFFu);
  size_t entry = FindEntry(img, "LDFOL~1   ", 0x10);
  ASSERT_NE(entry, std::string::npos);
  ASSERT_EQ(img[entry], 0xE5);
  img[entry + 20] = img[entry + 21] = 0;  // what some systems leave of a deleted entry
  // The file inside loses its high word too: it keeps only the low 16 bits of its cluster.
  auto run = ScanImage(Save(img));
  ASSERT_EQ(run->result, 0);
  ASSERT_TRUE(run->by_path.count("OldFolder"));
  EXPECT_EQ(+run->by_path["OldFolder"].OwnId, cluster);
  EXPECT_EQ(+run->by_path["OldFolder/Sub/!.bin"].OwnId,
            +before->by_path["OldFolder/Sub/!.bin"].OwnId);
}

TEST_F(DamagedImage, Fat32DeletedFileThatLostItsHighWordIsFoundByItsContent) {
  std::vector<uint8_t> img = Load("fat32.img");
  auto before = ScanImage(FatFixtures() / "fat32.img");
  uint32_t cluster = before->by_path["Docs/!hoto.jpg"].OwnId;
  ASSERT_GT(cluster, 0xFFFFu);
  size_t entry = FindEntry(img, "HOTO   JPG", 0x20);
  ASSERT_NE(entry, std::string::npos);
  img[entry + 20] = img[entry + 21] = 0;
  auto run = ScanImage(Save(img));
  ASSERT_EQ(run->result, 0);
  ASSERT_TRUE(run->by_path.count("Docs/!hoto.jpg"));
  EXPECT_EQ(+run->by_path["Docs/!hoto.jpg"].OwnId, cluster);
  EXPECT_EQ(run->engine->Recover(&run->by_path["Docs/!hoto.jpg"], dir_ / "photo.jpg", 0), 0);
  EXPECT_TRUE(ReadFileBytes(dir_ / "photo.jpg") ==
              ReadFileBytes(FatFixtures() / "fat32_src/Docs/photo.jpg"));
}

// A file entry whose data cannot lie in the volume is no file, whatever its attribute byte.
TEST_F(DamagedImage, FileEntriesNamingDataOutsideTheVolumeAreSkipped) {
  std::vector<uint8_t> base = Load("fat16.img");
  Places at(base);
  size_t plain = FindEntry(base, "LAIN   TXT", 0x00);
  ASSERT_NE(plain, std::string::npos);
  struct Case {
    const char* what;
    uint16_t cluster;
    uint32_t size;
    bool found;
  };
  uint32_t last = at.layout.cluster_count + 1;
  uint32_t data_bytes = at.layout.cluster_count * at.layout.ClusterBytes();
  const Case cases[] = {
      {"last cluster", static_cast<uint16_t>(last), 1800, true},
      {"cluster past the last", static_cast<uint16_t>(last + 1), 1800, false},
      {"cluster 1", 1, 1800, false},
      {"size of the whole data area", 2, data_bytes, true},
      {"size past the data area", 2, data_bytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = base;
    put_le16(img.data(), plain + 26, c.cluster);
    put_le32(img.data(), plain + 28, c.size);
    auto run = ScanImage(Save(img));
    ASSERT_EQ(run->result, 0);
    EXPECT_EQ(run->by_path.count("!lain.txt"), c.found ? 1u : 0u);
    EXPECT_TRUE(run->by_path.count("!ELROOT.BIN"));
  }
}

TEST_F(DamagedImage, LoopingDirectoryChainsEndTheScan) {
  std::vector<uint8_t> img = Load("fat16.img");
  auto before = ScanImage(FatFixtures() / "fat16.img");
  Places at(img);
  uint32_t docs = before->by_path["Docs"].OwnId;
  uint32_t nested = before->by_path["Docs/Nested"].OwnId;
  uint32_t deeper = before->by_path["Docs/Nested/Deeper"].OwnId;
  // Docs → Nested → Docs, and Deeper → Deeper.
  put_le16(img.data(), at.FatEntry16(docs), static_cast<uint16_t>(nested));
  put_le16(img.data(), at.FatEntry16(nested), static_cast<uint16_t>(docs));
  put_le16(img.data(), at.FatEntry16(deeper), static_cast<uint16_t>(deeper));
  // And a long loop through free-looking clusters of the data area: a root entry of a live
  // folder pointing into a cycle of 200 clusters.
  uint32_t first = at.layout.cluster_count - 300;
  for (uint32_t k = 0; k < 200; ++k) {
    put_le16(img.data(), at.FatEntry16(first + k), static_cast<uint16_t>(first + (k + 1) % 200));
  }
  std::memcpy(&img[at.Cluster(first)], &img[at.Cluster(deeper)], 64);  // "." and ".."
  size_t other = FindEntry(img, "THER      ", 0x10);
  ASSERT_NE(other, std::string::npos);
  img[other] = 0xE5;
  put_le16(img.data(), other + 26, static_cast<uint16_t>(first));
  auto run = ScanImage(Save(img));
  EXPECT_EQ(run->result, 0);
  EXPECT_TRUE(run->by_path.count("Docs/Nested/Deeper/deep file.bin"));
}

TEST_F(DamagedImage, AbsurdBootFieldsEndInAClearResult) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"bytes per sector 0", 11, {0, 0}},
      {"bytes per sector 520", 11, {0x08, 0x02}},
      {"sectors per cluster 3", 13, {3}},
      {"no reserved sectors", 14, {0, 0}},
      {"no FATs", 16, {0}},
      {"no root entries", 17, {0, 0}},
      {"FAT size 0", 22, {0, 0}},
      {"255 FATs of 65535 sectors", 16, {255, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF}},
      {"no total sectors", 19, {0, 0, 0xF8, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"total past the image", 32, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"FAT32 string, no FAT32 size", 82, {'F', 'A', 'T', '3', '2', ' ', ' ', ' '}},
  };
  std::vector<uint8_t> base = Load("fat16.img");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = base;
    std::copy(c.bytes.begin(), c.bytes.end(), img.begin() + c.offset);
    std::filesystem::path p = Save(img);
    CFastFatRecovery engine;
    int open = engine.OpenImage(p, 0);
    EXPECT_TRUE(open == 0 || open == kErrInvalidParameter) << open;
    auto run = ScanImage(p, /*direct=*/true);
    EXPECT_EQ(run->result, open);
  }
  // A FAT32 boot sector naming a root cluster outside the volume: its backup copy (sector 6),
  // with which the disk agrees, is used instead, and the note says so; with the backup damaged
  // the same way, the volume cannot be opened.
  std::vector<uint8_t> img = Load("fat32.img");
  put_le32(img.data(), 44, 0x0FFFFFF0);
  {
    CFastFatRecovery engine;
    EXPECT_EQ(engine.OpenImage(Save(img), 0), kOk);
    EXPECT_EQ(engine.Scan(nullptr), kOk);
    EXPECT_NE(engine.ScanNote().find("its values describe no volume; its backup copy at sector 6 "
                                     "agrees with the disk and was used"),
              std::string::npos)
        << engine.ScanNote();
  }
  put_le32(img.data(), 6 * 512 + 44, 0x0FFFFFF0);
  CFastFatRecovery engine;
  EXPECT_EQ(engine.OpenImage(Save(img), 0), kErrInvalidParameter);
  EXPECT_EQ(engine.Scan(nullptr), kErrInvalidParameter);
}

TEST_F(DamagedImage, TruncatedImagesScanWhatIsThere) {
  std::vector<uint8_t> img = Load("fat16.img");
  Places at(img);
  // Cut inside the first FAT, then inside the data area.
  for (size_t keep : {size_t{at.layout.reserved_sectors + 10} * 512, at.Cluster(40)}) {
    std::vector<uint8_t> cut(img.begin(), img.begin() + keep);
    auto run = ScanImage(Save(cut), /*direct=*/true);
    EXPECT_EQ(run->result, 0);
    TempDir out;
    for (const auto& f : run->files) {
      int rc = run->engine->Recover(&run->by_path[f], out / "x", 0);
      // Whole, cut by the end of the image, or unreadable.
      EXPECT_TRUE(rc == 0 || rc == kErrHandleEof || rc == kErrReadFault) << f << " " << rc;
    }
  }
}

// Random damage over the FATs and directories: every scan ends, and every find can be copied
// (or fails with a code) without a crash.
TEST_F(DamagedImage, RandomDamageNeverCrashesOrHangs) {
  for (const char* name : {"fat12.img", "fat16.img", "fat32.img"}) {
    std::vector<uint8_t> base = Load(name);
    Places at(base);
    size_t meta_end = at.Cluster(2) + 64 * 1024;
    if (at.layout.type == FatType::kFat32) meta_end = base.size();
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      std::vector<uint8_t> img = base;
      size_t from = 512;  // the boot sector stays: the factory would refuse a broken one
      std::uniform_int_distribution<size_t> where(from, std::min(meta_end, img.size()) - 1);
      int hits = round < 6 ? 400 : 20000;
      for (int i = 0; i < hits; ++i) img[where(rng)] = static_cast<uint8_t>(rng());
      // Every third round, whole directory clusters of random bytes.
      if (round % 3 == 2) {
        for (size_t i = at.Cluster(2); i < at.Cluster(2) + 8192 && i < img.size(); ++i) {
          img[i] = static_cast<uint8_t>(rng());
        }
      }
      auto run = ScanImage(Save(img));
      ASSERT_TRUE(run->engine);
      EXPECT_EQ(run->result, 0);
      TempDir out;
      int n = 0;
      for (const auto& f : run->files) {
        if (n > 50) break;
        run->engine->Recover(&run->by_path[f], out / std::to_string(n++), 0);
      }
    }
  }
}

TEST(FastFatScan, CancelFromTheProgressCallbackStopsTheScan) {
  TempDir data;
  korvalin::testing::UseScanLogIn(data.path());
  core::ScanLogStore::Instance().StartNewScanFolder();
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FatFixtures() / "fat16.img", 0), 0);
  std::vector<int> percents;
  engine.SetCallbacks(
      [](void* user, int percent, int, int64_t, uint64_t, uint64_t, uint64_t, int) {
        static_cast<std::vector<int>*>(user)->push_back(percent);
        return kCancelled;
      },
      nullptr, &percents, 100);
  EXPECT_EQ(engine.Scan(nullptr), kCancelled);
  EXPECT_EQ(percents, std::vector<int>{1});
}

TEST(FastFatScan, ASavedScanReopensWithoutReading) {
  auto run = ScanImage(FatFixtures() / "fat12.img");
  ASSERT_EQ(run->result, 0);
  std::string name;
  auto folder = core::ScanLogStore::Instance().CurrentScanFolder();
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.rfind("Fast_0_", 0) == 0 && n.find('_', 7) == std::string::npos) name = n;
  }
  ASSERT_FALSE(name.empty());
  run->engine.reset();        // closes the catalogue
  CFastFatRecovery reopened;  // never opened on a source
  ASSERT_EQ(reopened.Scan(&name), 0);
  EXPECT_EQ(reopened.GetFoundCount(), run->by_path.size() + 1);  // + the hidden fake.jpg
  core::RecordList top;
  ASSERT_EQ(reopened.ListChildren(nullptr, 0, &top), 0);
  EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](const core::FoundFileRecord& r) {
    return core::RecordName(r) == "OldFolder";
  }));
}

// fat16.img keeps its sector count in the 16-bit field (the 32-bit one is 0).
TEST(FastFatScan, FreeRunsAgreeWithSleuthkitsAllocation) {
  std::filesystem::path image = FatFixtures() / "fat16.img";
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), 0);
  ASSERT_EQ(engine.LoadVolumeBitmap(), 0);
  const FatLayout& l = engine.layout();
  auto allocated = [&](uint64_t sector) {
    auto r = RunShell("blkstat " + ShellQuote(image.string()) + " " + std::to_string(sector));
    return r.out.find("Not Allocated") == std::string::npos;
  };
  uint64_t position = 0, length = 0;
  int checked = 0;
  while (checked < 4) {
    ASSERT_EQ(engine.GetNextFreeRun(&position, &length), 1);
    if (length == 0) break;
    SCOPED_TRACE(position);
    EXPECT_EQ((position - l.data_start) % l.sectors_per_cluster, 0u);
    if (position > l.data_start) {
      EXPECT_TRUE(allocated(position - 1));
    }
    EXPECT_FALSE(allocated(position));
    EXPECT_FALSE(allocated(position + length - 1));
    if (position + length < l.total_sectors) {
      EXPECT_TRUE(allocated(position + length));
    }
    position += length;
    ++checked;
  }
  EXPECT_GE(checked, 2);
  // Past the end: the position is the sector count, no run.
  position = l.total_sectors + 100;
  EXPECT_EQ(engine.GetNextFreeRun(&position, &length), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(position, l.total_sectors);
}

}  // namespace
}  // namespace korvalin::fat

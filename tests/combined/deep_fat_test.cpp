// FAT12, FAT16 and FAT32 volumes formatted again by mkfs.fat (same and another cluster size) or
// left without their boot sector: the formatted mode brings back every file whose data lay in
// a row of clusters and whose folder sectors were left, byte for byte, under the path a rebuild
// from the folders' own sectors can know (sleuthkit's reading of each volume before is the
// oracle, in the fixture's .tsv). Also: long names across sector boundaries and of 255
// characters, non-ASCII folders, hostile directory sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "combined/professional_recovery.h"
#include "core/categories.h"
#include "disk/little_endian.h"
#include "fat/directory_entry.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::combined {
namespace {

namespace fs = std::filesystem;
using korvalin::testing::EnsureFixture;
using korvalin::testing::ReadFileBytes;
using korvalin::testing::RunShell;
using korvalin::testing::ShellQuote;
using korvalin::testing::TempDir;

// Writes a directory entry: the 11-byte short name, the attributes, the first cluster and the
// size, created and written 2025-01-01 12:00.
void PutEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  std::memcpy(e, name11, 11);
  e[11] = attr;
  put_le16(e, 14, 0x6000);  // 12:00
  put_le16(e, 16, 0x5A21);  // 2025-01-01
  put_le16(e, 18, 0x5A21);
  put_le16(e, 20, static_cast<uint16_t>(cluster >> 16));
  put_le16(e, 22, 0x6000);
  put_le16(e, 24, 0x5A21);
  put_le16(e, 26, static_cast<uint16_t>(cluster));
  put_le32(e, 28, size);
}

fs::path Formatted() {
  return EnsureFixture("fat_formatted.sh", "fat_formatted") / "fat_formatted";
}

// The files of a fixture that lay on consecutive clusters and can be given back by path: the
// path they are expected under → their path when they were written.
std::map<std::string, std::string> ExpectedInARow(const fs::path& tsv_path) {
  std::map<std::string, std::string> out;
  std::ifstream tsv(tsv_path);
  std::string line;
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string path, where, contiguous;
    std::getline(fields, path, '\t');
    std::getline(fields, where, '\t');
    std::getline(fields, contiguous, '\t');
    if (!where.empty() && contiguous == "1") out[where] = path;
  }
  return out;
}

class FormattedFat : public ::testing::TestWithParam<const char*> {};

TEST_P(FormattedFat, FilesComeBackUnderTheirPathsByteForByte) {
  const fs::path dir = Formatted();
  const std::string name = GetParam();
  const std::string type = name.substr(0, name.find('_'));
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  auto run =
      RunShell("XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
               ShellQuote(KV_BINARY) + " recover -q --mode formatted --layout tree --to " +
               ShellQuote(out.string()) + " " + ShellQuote((dir / (name + ".img")).string()));
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;

  size_t expected = 0, exact = 0;
  std::vector<std::string> missing;
  for (const auto& [where, path] : ExpectedInARow(dir / (name + ".tsv"))) {
    ++expected;
    const fs::path got = out / where;
    if (fs::exists(got) && ReadFileBytes(got) == ReadFileBytes(dir / (type + "_orig") / path)) {
      ++exact;
    } else {
      missing.push_back(where);
    }
  }
  std::cout << name << ": " << exact << " of " << expected
            << " files left in a row byte-identical under their paths\n";
  ASSERT_GT(expected, 150u);
  EXPECT_GE(exact * 100, expected * 95) << ::testing::PrintToString(missing);
  // The file written into the holes between others: read along the old FAT where it survived
  // (no boot sector), else marked as possibly incomplete.
  if (name.ends_with("noboot")) {
    EXPECT_EQ(ReadFileBytes(out / "Frag" / "gappy.bin"),
              ReadFileBytes(dir / (type + "_orig") / "Frag" / "gappy.bin"));
  } else {
    auto listing = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
                            ShellQuote(KV_BINARY) + " scan -q --json --mode formatted " +
                            ShellQuote((dir / (name + ".img")).string()));
    ASSERT_EQ(listing.status, 0) << listing.err;
    const size_t at = listing.out.find(R"("name":"gappy.bin")");
    ASSERT_NE(at, std::string::npos);
    const size_t begin = listing.out.rfind('{', at), end = listing.out.find('}', at);
    EXPECT_NE(listing.out.substr(begin, end - begin).find(R"("maybe_incomplete":true)"),
              std::string::npos);
    EXPECT_EQ(listing.out.find(R"("maybe_incomplete":true)", end), std::string::npos);
  }
  // Long names cut by sector ends, 255 characters, non-ASCII folders, pictures.
  for (const char* kind : {"of many.bin", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "日本語/",
                           "IMG_0015.JPG", "plasma v5 header.bmp"}) {
    for (const std::string& m : missing) EXPECT_EQ(m.find(kind), std::string::npos) << m;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FormattedFat,
                         ::testing::Values("fat32_same", "fat32_other", "fat32_noboot",
                                           "fat16_same", "fat16_other", "fat16_noboot",
                                           "fat12_same", "fat12_other", "fat12_noboot"));

class DeepFat : public ::testing::Test {
 protected:
  void SetUp() override { korvalin::testing::UseScanLogIn(tmp_.path() / "data"); }
  void TearDown() override { core::ScanLogStore::ResetForTesting(); }
  // Scans the image in the deep mode and gathers everything found.
  static void ScanAll(const fs::path& image, CProfessionalRecovery* engine, core::RecordList* all) {
    ASSERT_EQ(engine->OpenImage(image, 0), kOk);
    ASSERT_EQ(engine->Scan(nullptr), kOk);
    ASSERT_EQ(engine->CollectByType(
                  core::KnownExtensionText() + "|" + std::string(core::kOtherToken), all),
              kOk);
  }
  TempDir tmp_;
};

// A range of directory-looking sectors by the thousand: "." entries whose clusters imply
// absurd layouts, ".." entries that loop, clusters far past the volume, sizes of gigabytes. The
// scan ends, and whatever it lists is copied or refused inside the destination.
TEST_F(DeepFat, HostileDirectorySectorsEndInAClearResult) {
  const fs::path image = tmp_.path() / "hostile.img";
  constexpr size_t kSectors = 65536;  // 32 MiB
  std::vector<uint8_t> bytes(kSectors * 512);
  std::mt19937 rng(17);
  for (size_t k = 0; k < kSectors; ++k) {
    uint8_t* s = bytes.data() + k * 512;
    // Folders that agree on one cluster per sector from sector 0, so that their entries are
    // read: the ".." entries then point anywhere, loops included.
    const uint32_t self = static_cast<uint32_t>(k + 2);
    if (k % 3 == 0) {
      PutEntry(s, ".          ", 0x10, self, 0);
      PutEntry(s + 32, "..         ", 0x10, static_cast<uint32_t>(rng() % 70000), 0);
    }
    for (size_t i = k % 3 == 0 ? 2 : 0; i < 16; ++i) {
      const bool folder = rng() % 4 == 0;
      PutEntry(s + 32 * i, folder ? "SUB        " : "FILE    TXT", folder ? 0x10 : 0x20,
               static_cast<uint32_t>(rng() % 2 == 0 ? rng() % 70000 + 2 : rng()),
               folder ? 0 : static_cast<uint32_t>(rng()));
      s[32 * i + 3] = static_cast<uint8_t>('A' + i);
    }
  }
  korvalin::testing::WriteFileBytes(image, bytes);
  CProfessionalRecovery engine;
  core::RecordList all;
  ASSERT_NO_FATAL_FAILURE(ScanAll(image, &engine, &all));
  EXPECT_GT(all.size(), 1000u);
  const fs::path out = tmp_.path() / "dest" / "inside";
  fs::create_directories(out);
  for (size_t i = 0; i < all.size() && i < 200; ++i) {
    engine.Recover(&all[i], out / std::to_string(i), 0);
  }
  for (const auto& e : fs::directory_iterator(tmp_.path() / "dest")) {
    EXPECT_EQ(e.path().filename(), "inside");
  }
}

// Thousands of directory sectors that all end with the same cut long name and all open with its
// next piece: each fits every other. The scan ends in bounded time, and no entry is listed twice.
TEST_F(DeepFat, LongNamePiecesThatFitEveryFolderEndInAClearResult) {
  constexpr size_t kSectors = 16384;
  std::vector<uint8_t> bytes(kSectors * 512);
  const char* short_name = "IMG_1000JPG";
  const uint8_t checksum = fat::ShortNameChecksum(reinterpret_cast<const uint8_t*>(short_name));
  auto piece = [&](uint8_t* e, uint8_t sequence) {
    e[0] = sequence;
    e[11] = 0x0F;
    e[13] = checksum;
    for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) e[off] = 'a';
  };
  size_t files = 0;
  for (size_t k = 0; k < kSectors; ++k) {
    uint8_t* s = bytes.data() + k * 512;
    const uint32_t data = static_cast<uint32_t>(1000 + k % 10000);  // inside the image
    if (k % 97 == 0) {  // folders, so that a layout is found
      PutEntry(s, ".          ", 0x10, static_cast<uint32_t>(k + 2), 0);
      PutEntry(s + 32, "..         ", 0x10, 0, 0);
    } else {
      piece(s, 0x01);
      PutEntry(s + 32, short_name, 0x20, data, 500);
      ++files;
    }
    for (int j = 0; j < 4; ++j) {
      piece(s + 64 + 96 * j, 0x42);
      piece(s + 96 + 96 * j, 0x01);
      PutEntry(s + 128 + 96 * j, short_name, 0x20, data + 1 + j, 500);
      ++files;
    }
    std::string other = "OTHER" + std::to_string(100 + k % 900) + "TXT";
    PutEntry(s + 448, other.c_str(), 0x20, data + 6, 100);
    ++files;
    piece(s + 480, 0x42);
  }
  const fs::path image = tmp_.path() / "alike.img";
  korvalin::testing::WriteFileBytes(image, bytes);
  CProfessionalRecovery engine;
  core::RecordList all;
  ASSERT_NO_FATAL_FAILURE(ScanAll(image, &engine, &all));
  std::set<std::pair<uint64_t, uint32_t>> entries;  // (sector of the entry, first cluster)
  size_t listed = 0;
  for (const core::FoundFileRecord& r : all) {
    if (r.IsDirectory || r.Engine != core::kEngineDeepFat) continue;
    ++listed;
    const uint64_t meta = r.MetaLba;
    const uint32_t own = r.OwnId;
    EXPECT_TRUE(entries.insert({meta, own}).second) << "listed twice: " << meta << " " << own;
  }
  EXPECT_GT(listed, files / 2);
  EXPECT_LE(listed, files);
}

// Two folders that grew while other files were written, each with a full cluster, and a cluster
// of entries no "." opens. Only the names it holds can say whose it is: a number that goes on
// from one folder's last file alone joins it; a number that goes on from both, or from
// neither, leaves it a LostFolder, never a guess.
TEST_F(DeepFat, ANumberThatGoesOnFromOneFolderJoinsIt) {
  struct Case {
    const char* a_last;  // the last short name of folder A's (and B's) full cluster
    const char* b_last;
    const char* next;    // the first short name of the loose cluster
    const char* expect;  // the folder the loose cluster's files are listed in
  };
  const Case cases[] = {
      {"IMG_0012JPG", "DSC_0100JPG", "IMG_0013JPG", "LostFolder10"},
      {"HOLIDA~9JPG", "WORKFI~9JPG", "HOLID~10JPG", "LostFolder10"},
      {"WORKFI~4JPG", "HOLIDA~4JPG", "HOLIDA~5JPG", "LostFolder20"},
      {"IMG_0012JPG", "IMG_0012JPG", "IMG_0013JPG", "LostFolder50"},  // both go on
      {"IMG_0012JPG", "DSC_0100JPG", "IMG_0014JPG", "LostFolder50"},  // a number skipped
      {"IMG_0012JPG", "DSC_0100JPG", "IMG_0013MOV", "LostFolder50"},  // another extension
  };
  // One sector per cluster, cluster 2 at sector 100: A at cluster 10, B at 20, the loose
  // cluster at 50. The files' data lie apart (one cluster each, seven clusters between).
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a_last) + " / " + c.b_last + " then " + c.next);
    std::vector<uint8_t> bytes(2048 * 512);
    uint32_t data = 300;
    const auto folder = [&](uint32_t cluster, const char* last) {
      uint8_t* s = bytes.data() + (100 + cluster - 2) * 512;
      PutEntry(s, ".          ", 0x10, cluster, 0);
      PutEntry(s + 32, "..         ", 0x10, 0, 0);
      for (int i = 2; i < 16; ++i) {
        std::string name = "FILE" + std::to_string(1000 + cluster * 20 + i) + "BIN";
        PutEntry(s + 32 * i, i == 15 ? last : name.c_str(), 0x20, data += 7, 512);
      }
    };
    folder(10, c.a_last);
    folder(20, c.b_last);
    uint8_t* loose = bytes.data() + (100 + 50 - 2) * 512;
    PutEntry(loose, c.next, 0x20, data += 7, 512);
    PutEntry(loose + 32, "NOTES   TXT", 0x20, data += 7, 512);
    const fs::path image = tmp_.path() / "numbers.img";
    korvalin::testing::WriteFileBytes(image, bytes);
    auto run = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp_.path() / "data").string()) + " " +
                        ShellQuote(KV_BINARY) + " scan -q --json --mode formatted " +
                        ShellQuote(image.string()));
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
    const size_t at = run.out.find(R"("name":"NOTES.TXT")");
    ASSERT_NE(at, std::string::npos) << run.out;
    const size_t line_start = run.out.rfind('\n', at) + 1;
    const std::string line = run.out.substr(line_start, run.out.find('\n', at) - line_start);
    EXPECT_NE(line.find(R"("path":")" + std::string(c.expect) + "\""), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace korvalin::combined

namespace korvalin::combined {
namespace {

// A destination that fills up half way: every file that did not fit is named with the reason,
// and every file that was written is whole.
TEST(FullDestination, FilesThatDidNotFitAreNamedTheRestAreWhole) {
  TempDir tmp;
  const fs::path dest = tmp.path() / "small";
  fs::create_directories(dest);
  if (RunShell("mount -t tmpfs -o size=1m tmpfs " + ShellQuote(dest.string())).status != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  const fs::path dir = Formatted();
  auto run = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
                      ShellQuote(KV_BINARY) + " recover -q --mode formatted --layout tree --to " +
                      ShellQuote((dest / "out").string()) + " " +
                      ShellQuote((dir / "fat16_same.img").string()));
  const auto expected = ExpectedInARow(dir / "fat16_same.tsv");
  size_t whole = 0, named = 0;
  for (const auto& [where, path] : expected) {
    const fs::path got = dest / "out" / where;
    const auto original = ReadFileBytes(dir / "fat16_orig" / path);
    // Never a cut file under a real name: what is there is whole.
    if (fs::exists(got)) {
      EXPECT_EQ(ReadFileBytes(got), original) << where;
      ++whole;
    } else {
      // Not whole: then it is named among the failures, with the reason.
      const std::string mention = (dest / "out" / where).string() + ": no space left";
      EXPECT_NE(run.out.find(mention), std::string::npos) << where;
      ++named;
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(dest / "out")) {
    EXPECT_EQ(e.path().string().find(".korvalin-part"), std::string::npos) << e.path();
  }
  RunShell("umount " + ShellQuote(dest.string()));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_GT(whole, 5u);
  EXPECT_GT(named, 10u);
}

}  // namespace
}  // namespace korvalin::combined

namespace korvalin::combined {
namespace {

// A card used for months (folders written in turn, so that each grows while the others are
// written; files deleted and written again; random bytes in free space), then formatted again
// or left without its boot sector. The rebuilt folders are never wrong: every file comes back
// in the folder it was in, or in a LostFolder whose path below it is the file's own. How many
// keep their whole path below the top level is printed.
class UsedCard : public ::testing::TestWithParam<const char*> {};

TEST_P(UsedCard, NoFileIsListedInAFolderItNeverWasIn) {
  const fs::path dir = EnsureFixture("fat_used.sh", "fat_used") / "fat_used";
  const std::string name = GetParam();
  const std::string type = name.substr(0, name.find('_'));
  const fs::path originals = dir / (type + "_orig");
  std::map<std::string, std::vector<std::string>> where_written;  // content → paths
  for (const auto& e : fs::recursive_directory_iterator(originals)) {
    if (!e.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = ReadFileBytes(e.path());
    where_written[std::string(bytes.begin(), bytes.end())].push_back(
        fs::relative(e.path(), originals).string());
  }
  TempDir tmp;
  const fs::path out = tmp.path() / "out";
  auto run =
      RunShell("XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
               ShellQuote(KV_BINARY) + " recover -q --mode formatted --layout tree --to " +
               ShellQuote(out.string()) + " " + ShellQuote((dir / (name + ".img")).string()));
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
  const auto folder_of = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
  };
  size_t found = 0, whole_path = 0;
  std::vector<std::string> wrong;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    const std::vector<uint8_t> bytes = ReadFileBytes(e.path());
    auto it = where_written.find(std::string(bytes.begin(), bytes.end()));
    if (it == where_written.end()) continue;  // not a file of the card as it was last
    ++found;
    const std::string got = fs::relative(e.path(), out).string();
    const std::string got_folder = folder_of(got);
    // Below the last LostFolder of its path, the folders must be the file's own.
    std::string below = got_folder;
    bool lost = false;
    for (size_t at = 0; (at = got_folder.find("LostFolder", at)) != std::string::npos; ++at) {
      if (at == 0 || got_folder[at - 1] == '/') {
        const size_t slash = got_folder.find('/', at);
        below = slash == std::string::npos ? std::string() : got_folder.substr(slash + 1);
        lost = true;
      }
    }
    bool right = false, path_kept = false;
    for (const std::string& written : it->second) {
      const std::string folder = folder_of(written);
      if (!lost) right = right || got_folder == folder;
      if (lost) {
        right = right || below.empty() || folder == below || folder.ends_with("/" + below);
      }
      // The whole path below the top level: a top folder may read LostFolderN.
      const auto below_top = [](const std::string& f) {
        const size_t slash = f.find('/');
        return slash == std::string::npos ? std::string() : f.substr(slash);
      };
      path_kept = path_kept || got_folder == folder ||
                  (!folder.empty() && got_folder.starts_with("LostFolder") &&
                   below_top(got_folder) == below_top(folder));
    }
    if (!right) wrong.push_back(got + " (written as " + it->second.front() + ")");
    whole_path += path_kept;
  }
  std::cout << name << ": " << found << " files found, " << whole_path
            << " under their whole path below the top level\n";
  // The listing says what joined the later clusters of each folder to it.
  auto listing = RunShell("XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
                          ShellQuote(KV_BINARY) + " scan -q --json --mode formatted " +
                          ShellQuote((dir / (name + ".img")).string()));
  ASSERT_NE(listing.out.find(R"("joined_by":[)"), std::string::npos);
  const std::vector<std::string> evidence =
      name.ends_with("noboot") ? std::vector<std::string>{R"("old FAT")"}
                               : std::vector<std::string>{R"("long name")", R"("numbered names")"};
  for (const std::string& e : evidence) EXPECT_NE(listing.out.find(e), std::string::npos) << e;
  EXPECT_GT(found, 200u);
  // Names and numbers that go on across a folder's clusters place nearly all of them.
  EXPECT_GE(whole_path * 100, found * 95);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " in a wrong folder, such as "
                             << ::testing::PrintToString(std::vector<std::string>(
                                    wrong.begin(),
                                    wrong.begin() + std::min<size_t>(5, wrong.size())));
}

INSTANTIATE_TEST_SUITE_P(Volumes, UsedCard,
                         ::testing::Values("fat32_same", "fat32_other", "fat32_noboot",
                                           "fat16_same", "fat16_other", "fat16_noboot",
                                           "fat12_same", "fat12_other", "fat12_noboot"));

}  // namespace
}  // namespace korvalin::combined

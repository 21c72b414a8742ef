// NTFS volumes quick-formatted over their files (by mkntfs, with the same and another cluster
// size, in a partition moved on its disk, twice over): the formatted mode brings back every
// file whose record and data the format left, byte for byte, under its folder path. sleuthkit's
// reading of each volume before its format says which files those are (the fixture's .tsv).
// Also: a scan stopped or killed on the way continues to the same tree; records that disagree
// on the cluster size spoil no other file; a current file system's files are marked; hostile
// records end in a clear result.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "combined/professional_recovery.h"
#include "core/categories.h"
#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "ntfs/professional_ntfs_recovery.h"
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

fs::path Formatted() {
  return EnsureFixture("ntfs_formatted.sh", "ntfs_formatted") / "ntfs_formatted";
}

std::string Every() { return core::KnownExtensionText() + "|" + std::string(core::kOtherToken); }

// One line of a fixture's .tsv: a file written before the format.
struct Expected {
  std::string path;
  bool file_survived;
  bool path_survived;
};

std::vector<Expected> ReadExpected(const fs::path& tsv) {
  std::vector<Expected> out;
  std::ifstream in(tsv);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path, sha, file, path_ok;
    std::getline(fields, path, '\t');
    std::getline(fields, sha, '\t');
    std::getline(fields, file, '\t');
    std::getline(fields, path_ok, '\t');
    out.push_back({path, file == "1", path_ok == "1"});
  }
  return out;
}

// Every file under `root`, by content: what a carved duplicate would repeat.
std::set<std::vector<uint8_t>> Contents(const fs::path& root) {
  std::set<std::vector<uint8_t>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(ReadFileBytes(e.path()));
  }
  return out;
}

struct Case {
  const char* image;
  const char* partition;  // the folder the tree layout puts the volume's files in
};

class FormattedNtfs : public ::testing::TestWithParam<Case> {};

TEST_P(FormattedNtfs, FilesComeBackUnderTheirPathsByteForByte) {
  const fs::path dir = Formatted();
  const std::string name = GetParam().image;
  TempDir tmp;
  const std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp.path() / "data").string()) + " " +
                          ShellQuote(KV_BINARY) + " ";
  const fs::path out = tmp.path() / "out";
  auto run =
      RunShell(env + "recover -q --mode formatted --layout tree --to " + ShellQuote(out.string()) +
               " " + ShellQuote((dir / (name + ".img")).string()));
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
  const fs::path root = out / GetParam().partition;

  size_t survived = 0, exact = 0;
  std::vector<std::string> missing;
  for (const Expected& e : ReadExpected(dir / (name + ".tsv"))) {
    if (!e.path_survived) continue;
    ++survived;
    const fs::path got = root / e.path;
    if (fs::exists(got) && ReadFileBytes(got) == ReadFileBytes(dir / "orig" / e.path)) {
      ++exact;
    } else {
      missing.push_back(e.path);
    }
  }
  std::cout << name << ": " << exact << " of " << survived
            << " surviving files byte-identical under their paths\n";
  ASSERT_GT(survived, 300u);
  EXPECT_GE(exact * 100, survived * 95) << ::testing::PrintToString(missing);
  // Every kind of file is among them: resident, fragmented (one through an attribute list),
  // compressed, in folders with non-ASCII names.
  for (const char* kind :
       {"Many/note7.txt", "Frag/frag one.bin", "Frag/frag two.bin", "Packed/text.txt",
        "Müsik/Ünïcödé 日本語/größer.bin", "Pictures/plasma v5 header.bmp"}) {
    for (const std::string& m : missing) EXPECT_EQ(m.find(kind), std::string::npos) << m;
  }
  // Carving adds no second copy of a file found by name. (In twice.img the first generation's
  // pictures, whose records are gone, are carved: they equal the second's.)
  if (name != "twice") {
    const auto carved = Contents(root / "carved");
    size_t repeats = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().string().find("/carved/") == std::string::npos) {
        repeats += carved.count(ReadFileBytes(e.path()));
      }
    }
    EXPECT_EQ(repeats, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, FormattedNtfs,
                         ::testing::Values(Case{"same", ""}, Case{"other", ""}, Case{"twice", ""},
                                           Case{"offset", "partition 1"}),
                         [](const auto& info) { return std::string(info.param.image); });

class DeepNtfs : public ::testing::Test {
 protected:
  void SetUp() override { korvalin::testing::UseScanLogIn(tmp_.path() / "data"); }
  void TearDown() override { core::ScanLogStore::ResetForTesting(); }

  // Every file and folder found, as "path/name size".
  static std::multiset<std::string> Tree(CProfessionalRecovery& engine) {
    core::RecordList all;
    EXPECT_EQ(engine.CollectByType(Every(), &all), kOk);
    std::multiset<std::string> out;
    for (const auto& r : all) {
      std::string path;
      EXPECT_EQ(engine.GetFullPath(r, &path), kOk);
      out.insert(path + std::string(core::RecordName(r)) + " " + std::to_string(r.Size));
    }
    return out;
  }

  TempDir tmp_;
};

struct StopAt {
  double at;
  bool kill;
};

int OnScan(void* user, int, int share, int64_t, uint64_t done, uint64_t total, uint64_t, int) {
  auto* s = static_cast<StopAt*>(user);
  if (share != 90 || total == 0 || static_cast<double>(done) < s->at * total) return 0;
  if (s->kill) raise(SIGKILL);
  return kCancelled;
}

// The records and directory sectors met before a stop or a kill are kept beside the catalogues:
// on a formatted NTFS and a formatted FAT32 volume.
TEST_F(DeepNtfs, AStoppedOrKilledScanContinuesToTheSameTree) {
  const fs::path fat = EnsureFixture("fat_formatted.sh", "fat_formatted") / "fat_formatted";
  for (const fs::path& image : {Formatted() / "other.img", fat / "fat32_same.img"}) {
    SCOPED_TRACE(image.filename().string());
    std::multiset<std::string> whole;
    {
      CProfessionalRecovery engine;
      ASSERT_EQ(engine.OpenImage(image, 0), kOk);
      ASSERT_EQ(engine.Scan(nullptr), kOk);
      whole = Tree(engine);
    }
    ASSERT_GT(whole.size(), 150u);
    for (bool kill : {false, true}) {
      SCOPED_TRACE(kill ? "killed" : "stopped");
      korvalin::testing::UseScanLogIn(tmp_.path() / image.filename() /
                                      (kill ? "killed" : "stopped"));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // A stop ends the scan with what it met so far; a kill leaves only the last checkpoint.
        CProfessionalRecovery engine;
        StopAt stop{0.4, kill};
        if (engine.OpenImage(image, 0) != kOk) _exit(3);
        engine.set_checkpoint_interval(std::chrono::milliseconds(0));
        engine.SetCallbacks(OnScan, nullptr, &stop, 100);
        _exit(engine.Scan(nullptr) == kCancelled ? 0 : 4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (kill) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      }
      core::ScanLogStore::ResetForTesting();
      CProfessionalRecovery engine;
      ASSERT_EQ(engine.OpenImage(image, 0), kOk);
      ASSERT_TRUE(engine.continuing());
      ASSERT_EQ(engine.Scan(nullptr), kOk);
      EXPECT_EQ(Tree(engine), whole);  // nothing lost, nothing twice
    }
  }
}

// Three files of other.img whose records claim 64 KiB clusters (their allocated size says
// so): every other file is copied as before.
TEST_F(DeepNtfs, RecordsThatDisagreeOnTheClusterSizeSpoilNoOtherFile) {
  const fs::path dir = Formatted();
  const fs::path image = tmp_.path() / "odd.img";
  fs::copy_file(dir / "other.img", image);
  std::vector<uint64_t> patched;
  {
    CProfessionalRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 0), kOk);
    ASSERT_EQ(engine.Scan(nullptr), kOk);
    core::RecordList all;
    ASSERT_EQ(engine.CollectByType(Every(), &all), kOk);
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& r : all) {
      const std::string n(core::RecordName(r));
      if (r.Engine != core::kEngineDeepNtfs || n.rfind("data", 0) != 0 || patched.size() == 3) {
        continue;
      }
      std::vector<uint8_t> rec(1024);
      f.seekg(static_cast<std::streamoff>(r.MetaLba * 512));
      f.read(reinterpret_cast<char*>(rec.data()), 1024);
      std::vector<uint8_t> fixed = rec;
      ASSERT_TRUE(ntfs::ApplyFixups(fixed.data(), fixed.size()));
      ntfs::AttributeWalker walker(fixed.data(), fixed.size());
      ntfs::AttributeView a;
      while (walker.Next(&a) && a.type != ntfs::kAttrData) {
      }
      ASSERT_EQ(a.type, ntfs::kAttrData);
      ASSERT_TRUE(a.non_resident);
      const size_t at = a.offset + ntfs::kAttrAllocatedSize;
      if (at % 512 >= 502) continue;  // keep clear of the update-sequence bytes
      put_le64(rec.data(), at, le64(rec.data(), at) * 16);
      f.seekp(static_cast<std::streamoff>(r.MetaLba * 512));
      f.write(reinterpret_cast<const char*>(rec.data()), 1024);
      patched.push_back(uint64_t{r.MetaLba});
    }
  }
  ASSERT_EQ(patched.size(), 3u);
  std::set<std::string> survivors;
  for (const Expected& e : ReadExpected(dir / "other.tsv")) {
    if (e.file_survived) survivors.insert(e.path);
  }
  korvalin::testing::UseScanLogIn(tmp_.path() / "again");
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(Every(), &all), kOk);
  size_t checked = 0;
  for (const auto& r : all) {
    if (r.Engine != core::kEngineDeepNtfs || r.IsDirectory ||
        std::find(patched.begin(), patched.end(), uint64_t{r.MetaLba}) != patched.end()) {
      continue;
    }
    std::string path;
    ASSERT_EQ(engine.GetFullPath(r, &path), kOk);
    const std::string file = path + std::string(core::RecordName(r));
    if (survivors.count(file) == 0) continue;  // the format overwrote its data
    const fs::path original = dir / "orig" / file;
    const fs::path out = tmp_.path() / "out" / std::to_string(r.RecordNo);
    ASSERT_EQ(engine.Recover(&r, out, 0), kOk);
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(original)) << path << core::RecordName(r);
    ++checked;
  }
  EXPECT_GT(checked, 300u);
}

// A volume whose $Bitmap cannot be read is scanned whole: the records of the MFT in use are met
// too. Its files in use are listed and marked; its deleted files are listed once (by the quick
// engine), not again by the deep one.
TEST_F(DeepNtfs, FilesOfTheCurrentFileSystemAreMarkedAndDeletedOnesListedOnce) {
  const fs::path image = tmp_.path() / "nobitmap.img";
  fs::copy_file(EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img") / "ntfs_deleted.img", image);
  {
    // Record 6 ($Bitmap) loses its signature. The fixture's MFT starts at cluster 4 of 4 KiB.
    std::vector<uint8_t> bytes = ReadFileBytes(image);
    const uint32_t mft_cluster = static_cast<uint32_t>(le64(bytes.data(), 0x30));
    const size_t at = size_t{mft_cluster} * bytes[0x0D] * 512 + 6 * 1024;
    ASSERT_EQ(std::string(reinterpret_cast<char*>(&bytes[at]), 4), "FILE");
    bytes[at] = 'X';
    korvalin::testing::WriteFileBytes(image, bytes);
  }
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  EXPECT_FALSE(engine.free_space_only());
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(Every(), &all), kOk);
  std::map<std::string, std::vector<core::FoundFileRecord>> by_path;
  for (const auto& r : all) {
    std::string path;
    ASSERT_EQ(engine.GetFullPath(r, &path), kOk);
    by_path[path + std::string(core::RecordName(r))].push_back(r);
  }
  ASSERT_EQ(by_path["Docs/keep-in-use.txt"].size(), 1u);
  const auto& kept = by_path["Docs/keep-in-use.txt"][0];
  EXPECT_EQ(+kept.Engine, core::kEngineDeepNtfs);
  EXPECT_EQ(kept.Reserved10 & ntfs::kInCurrentFileSystem, ntfs::kInCurrentFileSystem);
  ASSERT_EQ(by_path["Tree/A/B/C/deeper.bin"].size(), 1u);
  EXPECT_EQ(+by_path["Tree/A/B/C/deeper.bin"][0].Engine, core::kEngineQuickNtfs);
  ASSERT_EQ(by_path["Many/f1.txt"].size(), 1u);
  EXPECT_EQ(by_path["Many/f1.txt"][0].Reserved10 & ntfs::kInCurrentFileSystem,
            ntfs::kInCurrentFileSystem);
  // Only files in use are marked: none of them is a deleted file the quick engine found.
  std::set<uint64_t> deleted;
  for (const auto& r : all) {
    if (r.Engine == core::kEngineQuickNtfs) deleted.insert(uint64_t{r.MetaLba});
  }
  EXPECT_GT(deleted.size(), 700u);
  for (const auto& r : all) {
    if (r.Engine == core::kEngineDeepNtfs && (r.Reserved10 & ntfs::kInCurrentFileSystem)) {
      EXPECT_EQ(deleted.count(uint64_t{r.MetaLba}), 0u) << core::RecordName(r);
    }
  }
}

// On a volume with 512-byte clusters, deleted pictures renamed to other extensions are listed
// once, by their names: the picture carving finds at the same sector is the same file.
TEST_F(DeepNtfs, RenamedPicturesAreListedOnceByName) {
  const fs::path image =
      EnsureFixture("ntfs_deleted.sh", "ntfs_small_clusters.img") / "ntfs_small_clusters.img";
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(Every(), &all), kOk);
  std::multiset<std::string> names;
  for (const auto& r : all) {
    if (!r.IsDirectory) names.insert(std::string(core::RecordName(r)));
  }
  for (const char* name : {"holiday.dat", "IMG_0001.JPEG", "scan.txt", "plain.jpg"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  for (const auto& r : all) {
    EXPECT_NE(+r.Engine, core::kEngineCarving) << core::RecordName(r) << " at " << r.MetaLba;
  }
}

// A range full of "FILE" records with random numbers and parents (loops everywhere), lengths
// past the record, run lists past the volume, gigantic sizes and names with "/" and "..": the
// scan ends, and whatever it lists is copied or refused inside the destination.
TEST_F(DeepNtfs, HostileRecordsEndInAClearResult) {
  const fs::path image = tmp_.path() / "hostile.img";
  constexpr size_t kRecords = 32768;  // 32 MiB
  std::vector<uint8_t> bytes(kRecords * 1024);
  std::mt19937 rng(77);
  for (size_t k = 0; k < kRecords; ++k) {
    uint8_t* rec = bytes.data() + k * 1024;
    put_le32(rec, 0, ntfs::kFileSignature);
    put_le16(rec, ntfs::kRecUsaOffset, 0x30);
    put_le16(rec, ntfs::kRecUsaCount, 3);
    put_le16(rec, 0x30, 7);  // the update sequence number, repeated at both sector ends
    put_le16(rec, 510, 7);
    put_le16(rec, 1022, 7);
    put_le16(rec, ntfs::kRecFirstAttribute, 0x38);
    put_le16(rec, ntfs::kRecFlags, static_cast<uint16_t>(rng() % 4));
    put_le32(rec, ntfs::kRecBytesInUse, k % 7 == 0 ? 0x5000 : 1024);
    put_le32(rec, ntfs::kRecBytesAllocated, 1024);
    put_le32(rec, ntfs::kRecNumber, 12 + rng() % 3000);
    // $FILE_NAME: a parent among the same numbers, a name that tries to leave the folder.
    uint8_t* fn = rec + 0x38;
    put_le32(fn, 0, ntfs::kAttrFileName);
    put_le32(fn, 4, 0x98);
    put_le32(fn, ntfs::kAttrValueLength, 0x42 + 2 * 12);
    put_le16(fn, ntfs::kAttrValueOffset, 0x18);
    uint8_t* v = fn + 0x18;
    put_le64(v, ntfs::kFnParent, 12 + rng() % 3000);
    put_le64(v, ntfs::kFnRealSize, uint64_t{1} << 62);
    const char* names[] = {"../../escape", "a/b/c.txt", "..", "plain name.jpg"};
    const std::string name = names[k % 4];
    v[ntfs::kFnNameLength] = static_cast<uint8_t>(std::min<size_t>(name.size(), 12));
    v[ntfs::kFnNamespace] = 1;
    for (size_t i = 0; i < v[ntfs::kFnNameLength]; ++i) put_le16(v, ntfs::kFnName + 2 * i, name[i]);
    // $DATA: non-resident, runs far past the volume, a size of exabytes.
    uint8_t* data = fn + 0x98;
    put_le32(data, 0, ntfs::kAttrData);
    put_le32(data, 4, 0x50);
    data[8] = 1;
    put_le16(data, ntfs::kAttrRunListOffset, 0x40);
    put_le64(data, 0x18, 0xFFFF);
    put_le64(data, ntfs::kAttrAllocatedSize, uint64_t{0x10000} * 4096);
    put_le64(data, ntfs::kAttrDataSize, uint64_t{1} << 60);
    put_le64(data, ntfs::kAttrInitializedSize, uint64_t{1} << 60);
    data[0x40] = 0x33;  // 3-byte length, 3-byte cluster
    data[0x41] = 0xFF;
    data[0x42] = 0xFF;
    data[0x43] = 0x00;
    data[0x44] = static_cast<uint8_t>(rng());
    data[0x45] = 0xFF;
    data[0x46] = 0x7F;
    put_le32(data + 0x50, 0, ntfs::kAttrEnd);
  }
  korvalin::testing::WriteFileBytes(image, bytes);
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(Every(), &all), kOk);
  EXPECT_GT(all.size(), 1000u);
  const fs::path out = tmp_.path() / "dest" / "inside";
  size_t copied = 0;
  for (size_t i = 0; i < all.size() && i < 300; ++i) {
    if (!all[i].IsDirectory && engine.Recover(&all[i], out / core::RecordName(all[i]), 0) == kOk) {
      ++copied;
    }
  }
  // Nothing escaped the destination (which is not even made when nothing can be copied).
  if (fs::exists(tmp_.path() / "dest")) {
    for (const auto& e : fs::directory_iterator(tmp_.path() / "dest")) {
      EXPECT_EQ(e.path().filename(), "inside");
    }
  }
  for (const auto& e : fs::directory_iterator(tmp_.path())) {
    const auto name = e.path().filename();
    EXPECT_TRUE(e.path() == image || name == "dest" || name == "data") << e.path();
  }
  EXPECT_EQ(copied, 0u);  // every claimed run lies past the volume
}

}  // namespace
}  // namespace korvalin::combined

// The combined engine of the formatted and deep modes: a raw image of real files carved end to
// end; a scan stopped at half, or killed, and continued gives what an uninterrupted scan gives;
// a FAT volume gives its quick engine's files, plus what carving finds in its free space only,
// without carving again what was found by name.
#include "combined/professional_recovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "combined/engine_factory.h"
#include "core/categories.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::combined {
namespace {

using korvalin::testing::EnsureFixture;
using korvalin::testing::ReadFileBytes;
using korvalin::testing::TempDir;

// The raw image of real files at sector boundaries that the carving tests use.
std::filesystem::path CarvingImage() {
  EnsureFixture("filetypes.sh", "filetypes");
  return EnsureFixture("carving_image.sh", "carving") / "carving" / "carving.img";
}

struct Found {
  std::string name;
  uint64_t size;
  bool operator<(const Found& o) const { return name < o.name || (name == o.name && size < o.size); }
  bool operator==(const Found& o) const { return name == o.name && size == o.size; }
};

std::vector<Found> Listing(core::IFileRecoveryParse& engine) {
  core::RecordList top;
  EXPECT_EQ(engine.ListChildren(nullptr, 0, &top), kOk);
  std::vector<Found> out;
  for (const auto& r : top) out.push_back({std::string(core::RecordName(r)), r.Size});
  std::sort(out.begin(), out.end());
  return out;
}

// Stops the scan (as Ctrl-C does) once it has passed `stop_at` of its deep phase.
struct StopAt {
  double stop_at = 2.0;
  bool kill = false;  // end the process there instead, as a crash would
  bool stopped = false;
};

int OnScan(void* user, int, int share, int64_t, uint64_t done, uint64_t total, uint64_t, int) {
  auto* s = static_cast<StopAt*>(user);
  if (share != 90 || total == 0 || static_cast<double>(done) < s->stop_at * total) return 0;
  if (s->kill) raise(SIGKILL);
  s->stopped = true;
  return kCancelled;
}

std::vector<Found> ScanWhole(const std::filesystem::path& image) {
  CProfessionalRecovery engine;
  EXPECT_EQ(engine.OpenImage(image, 0), kOk);
  EXPECT_FALSE(engine.continuing());
  EXPECT_EQ(engine.Scan(nullptr), kOk);
  return Listing(engine);
}

class CombinedEngine : public ::testing::Test {
 protected:
  void SetUp() override { korvalin::testing::UseScanLogIn(data_.path()); }
  TempDir data_;
};

TEST_F(CombinedEngine, ARawImageIsCarvedEndToEnd) {
  const auto image = CarvingImage();
  // The layout lists every file placed in the image: name, start sector, size.
  std::ifstream layout(image.parent_path() / "layout.txt");
  std::map<uint64_t, std::pair<std::string, uint64_t>> placed;
  std::string file;
  uint64_t start, size;
  while (layout >> file >> start >> size) placed[start] = {file, size};
  ASSERT_GT(placed.size(), 30u);

  auto engine = core::CreateEngineForImage(image, 0, /*professional=*/true);
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->Scan(nullptr), kOk);
  core::RecordList top;
  ASSERT_EQ(engine->ListChildren(nullptr, 0, &top), kOk);
  EXPECT_EQ(engine->GetFoundCount(), top.size());
  TempDir out;
  size_t identical = 0;
  for (const auto& r : top) {
    ASSERT_EQ(+r.Engine, core::kEngineCarving);
    auto it = placed.find(uint64_t{r.MetaLba});
    if (it == placed.end()) continue;
    EXPECT_EQ(std::string(core::RecordName(r)).rfind(std::to_string(r.MetaLba) + ".", 0), 0u);
    auto copy = out / std::string(core::RecordName(r));
    ASSERT_EQ(engine->Recover(&r, copy, 0), kOk);
    auto original = ReadFileBytes(CarvingImage().parent_path().parent_path() / "filetypes" /
                                  it->second.first);
    identical += ReadFileBytes(copy) == original;
  }
  // Every placed file whose type defines its end comes back byte for byte; the few that run to
  // the next header (MPEG, MXF, TS, RealMedia) come back longer.
  EXPECT_GE(identical, placed.size() - 6);
}

TEST_F(CombinedEngine, AScanStoppedMidwayAndContinuedFindsWhatAWholeScanFinds) {
  const auto image = CarvingImage();
  const std::vector<Found> whole = ScanWhole(image);
  ASSERT_GT(whole.size(), 30u);
  korvalin::testing::UseScanLogIn(data_ / "second");

  // The image's last file (a compound file of 8 MB) fills most of it: a tenth of the way in
  // lies among the other files.
  StopAt stop{0.1};
  {
    CProfessionalRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 0), kOk);
    engine.SetCallbacks(OnScan, nullptr, &stop, 100);
    ASSERT_EQ(engine.Scan(nullptr), kCancelled);
    EXPECT_TRUE(stop.stopped);
    EXPECT_LT(Listing(engine).size(), whole.size());
  }
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_TRUE(engine.continuing());
  EXPECT_GT(engine.saved_entry().sectors_done, 0u);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  EXPECT_EQ(Listing(engine), whole);
  // A finished scan, opened again, only reopens its catalogues.
  CProfessionalRecovery again;
  ASSERT_EQ(again.OpenImage(image, 0), kOk);
  ASSERT_TRUE(again.continuing());
  ASSERT_EQ(again.Scan(nullptr), kOk);
  EXPECT_EQ(Listing(again), whole);
}

TEST_F(CombinedEngine, AScanKilledMidwayContinuesFromItsLastCheckpoint) {
  const auto image = CarvingImage();
  const std::vector<Found> whole = ScanWhole(image);
  for (double at : {0.08, 0.18}) {
    SCOPED_TRACE(at);
    korvalin::testing::UseScanLogIn(data_ / ("killed" + std::to_string(at)));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CProfessionalRecovery engine;
      StopAt stop{at, /*kill=*/true};
      if (engine.OpenImage(image, 0) != kOk) _exit(3);
      engine.set_checkpoint_interval(std::chrono::milliseconds(0));
      engine.SetCallbacks(OnScan, nullptr, &stop, 100);
      engine.Scan(nullptr);
      _exit(4);  // not reached: the callback kills the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    core::ScanLogStore::ResetForTesting();
    CProfessionalRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 0), kOk);
    ASSERT_TRUE(engine.continuing());
    ASSERT_EQ(engine.Scan(nullptr), kOk);
    EXPECT_EQ(Listing(engine), whole);  // nothing lost, nothing twice
    // Not in the catalogue's records either.
    core::RecordList all;
    ASSERT_EQ(engine.CollectByType(core::KnownExtensionText() + "|" + std::string(core::kOtherToken),
                                   &all),
              kOk);
    EXPECT_EQ(all.size(), whole.size());
  }
}

// Killed from outside at moments drawn at random, again and again (a checkpoint at every chunk,
// so that kills land inside catalogue writes and index renames too), each time continued: the
// scan that finally ends lists what an uninterrupted scan lists, and holds no record twice.
TEST_F(CombinedEngine, AScanKilledAtRandomMomentsAgainAndAgainLosesNothing) {
  const auto image = CarvingImage();
  const auto begin = std::chrono::steady_clock::now();
  const std::vector<Found> whole = ScanWhole(image);
  const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - begin)
                            .count();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, std::max<long>(1000, 3 * whole_us));
  korvalin::testing::UseScanLogIn(data_ / "killed");
  int kills = 0;
  for (int round = 0; round < 30; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      core::ScanLogStore::ResetForTesting();
      CProfessionalRecovery engine;
      if (engine.OpenImage(image, 0) != kOk) _exit(3);
      engine.set_checkpoint_interval(std::chrono::milliseconds(0));
      _exit(engine.Scan(nullptr) == kOk ? 0 : 4);
    }
    // The first kill lands well inside the first scan (no run ends sooner than a whole scan
    // in this process took); the later ones anywhere.
    usleep(static_cast<useconds_t>(round == 0 ? whole_us / 4 : delay(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      break;
    }
    ++kills;
  }
  EXPECT_GT(kills, 0);
  core::ScanLogStore::ResetForTesting();
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  EXPECT_EQ(Listing(engine), whole);
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(core::KnownExtensionText() + "|" + std::string(core::kOtherToken),
                                 &all),
            kOk);
  EXPECT_EQ(all.size(), whole.size());
}

TEST_F(CombinedEngine, VolumesGiveTheirFilesByNameAndCarveOnlyTheirFreeSpace) {
  const std::filesystem::path kImages[] = {
      EnsureFixture("fat_images.sh", "fat_images.v7") / "fat16.img",
      EnsureFixture("ntfs_deleted.sh", "ntfs_deleted.img") / "ntfs_deleted.img",
  };
  // Every category, and the files of no category.
  const std::string every = core::KnownExtensionText() + "|" + std::string(core::kOtherToken);
  for (const auto& image : kImages) {
    SCOPED_TRACE(image.filename().string());
    // A quick scan of its own, in a scan folder of its own, as the command line makes it.
    core::ScanLogStore::Instance().StartNewScanFolder();
    auto quick = core::CreateEngineForImage(image, 0, false);
    ASSERT_TRUE(quick);
    ASSERT_EQ(quick->Scan(nullptr), kOk);
    core::RecordList by_name;
    ASSERT_EQ(quick->CollectByType(every, &by_name), kOk);

    CProfessionalRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 0), kOk);
    ASSERT_EQ(engine.Scan(nullptr), kOk);
    EXPECT_TRUE(engine.free_space_only());
    core::RecordList all;
    ASSERT_EQ(engine.CollectByType(every, &all), kOk);
    std::multiset<std::string> names;
    for (const auto& r : all) {
      if (r.Engine == core::kEngineCarving) {
        // The deleted pictures and the font were found by name: none comes again as a carved
        // file.
        const std::string ext(core::NameExtension(core::RecordName(r)));
        EXPECT_TRUE(ext != "jpg" && ext != "bmp" && ext != "ttf") << core::RecordName(r);
      } else if (r.Engine == core::kEngineDeepFat) {
        // Beyond the quick engine: the files of the folder that no walk from the root reaches
        // (Attic/Lost/Inner, whose name was in its parent's overwritten first cluster: it is
        // listed by its first cluster).
        std::string path;
        ASSERT_EQ(engine.GetFullPath(r, &path), kOk);
        EXPECT_EQ(path.rfind("LostFolder", 0), 0u) << path << core::RecordName(r);
      } else {
        names.insert(std::string(core::RecordName(r)));
      }
    }
    std::multiset<std::string> expected;
    for (const auto& r : by_name) expected.insert(std::string(core::RecordName(r)));
    EXPECT_EQ(names, expected);
    EXPECT_GT(names.size(), 20u);
  }
}

}  // namespace
}  // namespace korvalin::combined

namespace korvalin::combined {
namespace {

// A folder deleted and then overwritten cannot be followed by the quick scan; the deep scan
// still finds the picture it held, and does not send the user to the deep scan it is.
TEST_F(CombinedEngine, APictureInAFolderNoWalkReachesIsFoundByTheDeepScan) {
  const auto dir = EnsureFixture("fat_images.sh", "fat_images.v7");
  const auto picture = ReadFileBytes(dir / "fat16_src" / "Attic" / "Lost" / "Inner" / "orphan.png");
  CProfessionalRecovery engine;
  ASSERT_EQ(engine.OpenImage(dir / "fat16.img", 0), kOk);
  ASSERT_EQ(engine.Scan(nullptr), kOk);
  EXPECT_EQ(engine.ScanNote().find("--mode deep"), std::string::npos) << engine.ScanNote();
  // The deep FAT engine finds the folder Inner from its own sectors (as LostFolder<cluster>:
  // its name was in the overwritten cluster), and the picture in it by its name; carving does
  // not list it a second time.
  core::RecordList all;
  ASSERT_EQ(engine.CollectByType(core::KnownExtensionText() + "|" + std::string(core::kOtherToken),
                                 &all),
            kOk);
  TempDir out;
  int by_name = 0, carved = 0;
  for (const auto& r : all) {
    if (core::NameExtension(core::RecordName(r)) != "png") continue;
    auto copy = out / (std::to_string(r.RecordNo) + ".png");
    ASSERT_EQ(engine.Recover(&r, copy, 0), kOk);
    if (ReadFileBytes(copy) != picture) continue;
    if (r.Engine == core::kEngineDeepFat) {
      std::string path;
      ASSERT_EQ(engine.GetFullPath(r, &path), kOk);
      EXPECT_EQ(path.rfind("LostFolder", 0), 0u) << path;
      ++by_name;
    } else if (r.Engine == core::kEngineCarving) {
      ++carved;
    }
  }
  EXPECT_EQ(by_name, 1);
  EXPECT_EQ(carved, 0);
}

// Partitions of nothing useful, or of metadata-looking garbage, or with a header that claims
// far more than the disk holds: each scan ends with a clear result, in bounded time.
TEST_F(CombinedEngine, BadPartitionsEndInAClearResult) {
  constexpr size_t kBytes = 4u << 20;
  std::mt19937_64 gen(77);
  auto random = [&] {
    std::vector<uint8_t> v(kBytes);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
  };
  std::vector<uint8_t> metadata(kBytes);
  for (size_t at = 0; at < kBytes; at += 1024) {
    // Sectors that begin like NTFS file records, and others like FAT directory entries.
    std::memcpy(metadata.data() + at, "FILE0", 5);
    std::memcpy(metadata.data() + at + 512, "DOCUMENTTXT \x20", 12);
  }
  std::vector<uint8_t> claims(kBytes, 0);
  // A bitmap whose header claims 4 GiB, at the start of a small disk.
  const uint8_t bmp[] = {'B', 'M', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                         16,  0,   0,    0,    16,   0,    0, 0, 1, 0, 24, 0};
  std::memcpy(claims.data() + 4096, bmp, sizeof bmp);
  const std::pair<const char*, std::vector<uint8_t>> kDisks[] = {
      {"zeros", std::vector<uint8_t>(kBytes, 0)},
      {"random", random()},
      {"metadata", metadata},
      {"claims", claims},
  };
  for (const auto& [what, bytes] : kDisks) {
    SCOPED_TRACE(what);
    auto image = data_ / (std::string(what) + ".img");
    korvalin::testing::WriteFileBytes(image, bytes);
    auto engine = core::CreateEngineForImage(image, 0, /*professional=*/true);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->Scan(nullptr), kOk);
    core::RecordList top;
    ASSERT_EQ(engine->ListChildren(nullptr, 0, &top), kOk);
    if (std::string(what) != "claims") {
      EXPECT_EQ(top.size(), 0u);
      continue;
    }
    // The bitmap is found and measured no further than the disk goes.
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(std::string(core::RecordName(top[0])), "8.bmp");
    EXPECT_EQ(+top[0].Size, kBytes - 4096);
    TempDir out;
    EXPECT_EQ(engine->Recover(&top[0], out / "8.bmp", 0), kOk);
  }
}

}  // namespace
}  // namespace korvalin::combined

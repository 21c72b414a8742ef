// The carving engine fed sectors as the combined deep engine feeds them: records, advances,
// copy-out, preview and a reopened catalogue, on an image of real files (carving_image.sh) and
// on small images built in memory.
#include "filetype/file_type_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "carving_feed.h"
#include "carving_test_support.h"
#include "support/scan_log_for_tests.h"
#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using korvalin::testing::ReadFileBytes;
using korvalin::testing::TempDir;
using korvalin::testing::WriteFileBytes;
using testing::FeedSectors;
using testing::ImageBuilder;
using testing::kSector;
using testing::Sample;

// Where a carved file ends, as its type's length rule finds it.
enum class Ends {
  kExact,       // the file's own size
  kNextHeader,  // the start of whatever comes next that a rule claims: the next file
  kTableEnd,    // the end of the font's last table, before its alignment padding
};

struct Expect {
  const char* extension;
  Ends ends;
};

const std::map<std::string, Expect> kExpected = {
    {"sample.jpg", {"jpg", Ends::kExact}},       {"thumb.jpg", {"jpg", Ends::kExact}},
    {"sample.png", {"png", Ends::kExact}},       {"sample.gif", {"gif", Ends::kExact}},
    {"sample.bmp", {"bmp", Ends::kExact}},       {"sample.ico", {"ico", Ends::kExact}},
    {"sample.tif", {"tif", Ends::kExact}},  {"sample.psd", {"psd", Ends::kExact}},
    {"sample.mpg", {"mpeg", Ends::kExact}}, {"sample.m1v", {"mpeg", Ends::kNextHeader}},
    {"sample.mp4", {"mp4", Ends::kExact}},  {"sample.mov", {"mov", Ends::kExact}},
    {"sample.3gp", {"3gp", Ends::kExact}},  {"sample.flv", {"flv", Ends::kExact}},
    {"sample.mkv", {"mkv", Ends::kExact}},  {"sample.mxf", {"mxf", Ends::kNextHeader}},
    {"sample.rm", {"rmvb", Ends::kExact}},  {"sample.mp2", {"mp2", Ends::kExact}},
    {"sample.avi", {"avi", Ends::kExact}},       {"sample.wav", {"wav", Ends::kExact}},
    {"sample.ts", {"ts", Ends::kExact}},         {"sample.swf", {"swf", Ends::kExact}},
    {"sample.wmv", {"wmv", Ends::kExact}},       {"sample.mp3", {"mp3", Ends::kExact}},
    {"sample.zip", {"zip", Ends::kExact}},       {"comment.zip", {"zip", Ends::kExact}},
    {"sample.7z", {"7z", Ends::kExact}},         {"sample.cab", {"cab", Ends::kExact}},
    {"sample.gz", {"gz", Ends::kExact}},    {"sample.db", {"db", Ends::kExact}},
    {"sample.docx", {"docx", Ends::kExact}},     {"sample.xlsx", {"xlsx", Ends::kExact}},
    {"sample.pptx", {"pptx", Ends::kExact}},     {"sample.doc", {"doc", Ends::kExact}},
    {"sample.xls", {"xls", Ends::kExact}},       {"sample.ppt", {"ppt", Ends::kExact}},
    {"sample.ole", {"ole", Ends::kExact}},       {"difat.ole", {"ole", Ends::kExact}},
    {"sample.pdf", {"pdf", Ends::kExact}},       {"sample.ttf", {"ttf", Ends::kTableEnd}},
};

struct Placed {
  std::string file;
  uint64_t start;
  uint64_t size;
};

std::filesystem::path CarvingFixture() {
  korvalin::testing::EnsureFixture("filetypes.sh", "filetypes");
  return korvalin::testing::EnsureFixture("carving_image.sh", "carving") / "carving";
}

std::vector<Placed> ReadLayout(const std::filesystem::path& folder) {
  std::vector<Placed> placed;
  std::ifstream in(folder / "layout.txt");
  Placed p;
  while (in >> p.file >> p.start >> p.size) placed.push_back(p);
  return placed;
}

uint64_t Sectors(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

bool IsPrefix(const std::vector<uint8_t>& shorter, const std::vector<uint8_t>& longer) {
  return shorter.size() <= longer.size() &&
         std::equal(shorter.begin(), shorter.end(), longer.begin());
}

// Every test gets a scan-log directory of its own and a fresh scan folder.
class CarvingEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    korvalin::testing::UseScanLogIn(data_.path());
    core::ScanLogStore::Instance().StartNewScanFolder();
  }

  // Writes `bytes` as an image file and opens the engine and a device on it.
  void OpenMemoryImage(CFileTypeRecovery& engine, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(image_, bytes);
    ASSERT_EQ(engine.OpenImage(image_, 0), kOk);
    ASSERT_EQ(disk::OpenImageDevice(image_, &device_), kOk);
  }

  static std::map<uint64_t, core::FoundFileRecord> ListByStart(CFileTypeRecovery& engine) {
    core::RecordList list;
    EXPECT_EQ(engine.ListChildren(nullptr, 0, &list), kOk);
    std::map<uint64_t, core::FoundFileRecord> by_start;
    for (const auto& r : list) {
      const uint64_t start = r.MetaLba;  // a copy: the record is packed, its fields unaligned
      EXPECT_TRUE(by_start.emplace(start, r).second) << r.Name;
    }
    return by_start;
  }

  TempDir data_;
  TempDir work_;
  std::filesystem::path image_ = work_ / "disk.img";
  disk::SectorDevice device_;
};

TEST_F(CarvingEngine, RealFilesAreCarvedAtTheirSectorsAndCopiedOut) {
  std::filesystem::path folder = CarvingFixture();
  std::filesystem::path image = folder / "carving.img";
  std::vector<Placed> placed = ReadLayout(folder);
  ASSERT_EQ(placed.size(), kExpected.size());

  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 0), kOk);
  EXPECT_EQ(engine.catalogue_name().rfind("File_Type_0_", 0), 0u) << engine.catalogue_name();
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(image, &device), kOk);
  auto fed = FeedSectors(engine, device, 0, device.sector_count);
  ASSERT_EQ(fed.result, kOk);
  std::map<uint64_t, uint64_t> advance;
  for (auto step : fed.carved) advance[step.sector] = step.advance;

  auto by_start = ListByStart(engine);
  EXPECT_EQ(engine.GetFoundCount(), by_start.size());
  EXPECT_EQ(fed.found, by_start.size());
  uint32_t count = 0;
  EXPECT_EQ(engine.CountFiles(nullptr, 0, &count), kOk);
  EXPECT_EQ(count, by_start.size());

  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    SCOPED_TRACE(p.file + " at sector " + std::to_string(p.start));
    const Expect& expect = kExpected.at(p.file);
    auto it = by_start.find(p.start);
    ASSERT_NE(it, by_start.end());
    const core::FoundFileRecord& r = it->second;
    EXPECT_EQ(std::string(r.Name), std::to_string(p.start) + "." + expect.extension);
    EXPECT_EQ(+r.Engine, core::kEngineCarving);
    EXPECT_EQ(+r.ContentOk, 1u);
    EXPECT_EQ(+r.IsDirectory, 0u);
    EXPECT_EQ(+r.ClusterSize, core::kNoClusterSize);
    EXPECT_EQ(+r.PartitionLba, 0u);

    uint64_t next = i + 1 < placed.size() ? placed[i + 1].start : device.sector_count;
    switch (expect.ends) {
      case Ends::kExact:
        EXPECT_EQ(+r.Size, p.size);
        break;
      case Ends::kNextHeader:
        EXPECT_EQ(+r.Size, (next - p.start) * kSector);
        break;
      case Ends::kTableEnd:
        EXPECT_LE(+r.Size, p.size);
        EXPECT_GT(+r.Size + 4, p.size);
        break;
    }
    // Files sized by a header field are scanned inside; every other file is skipped whole.
    const SignatureRow* row = FindRowByExtension(expect.extension);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(advance[p.start], ScanContinuesInside(row->code) ? 1 : Sectors(r.Size));

    std::filesystem::path copy = work_ / "out" / r.Name;
    ASSERT_EQ(engine.Recover(&r, copy, 0), kOk);
    auto original = ReadFileBytes(folder.parent_path() / "filetypes" / p.file);
    auto copied = ReadFileBytes(copy);
    EXPECT_EQ(copied.size(), +r.Size);
    switch (expect.ends) {
      case Ends::kExact:
        EXPECT_TRUE(copied == original);
        break;
      case Ends::kNextHeader:
        EXPECT_TRUE(IsPrefix(original, copied));
        break;
      case Ends::kTableEnd:
        EXPECT_TRUE(IsPrefix(copied, original));
        break;
    }
  }

  // Anything else carved lies inside a file that the scan looked into.
  for (const auto& [start, r] : by_start) {
    auto file = std::find_if(placed.begin(), placed.end(), [&](const Placed& p) {
      return p.start <= start && start < p.start + Sectors(p.size);
    });
    ASSERT_NE(file, placed.end()) << r.Name << " lies in a gap";
    if (file->start == start) continue;
    EXPECT_TRUE(ScanContinuesInside(FindRowByExtension(kExpected.at(file->file).extension)->code))
        << r.Name << " inside " << file->file;
  }

  // Carved files have no folders.
  core::RecordList none;
  EXPECT_EQ(engine.ListChildren(&by_start.begin()->second, 1, &none), kOk);
  EXPECT_EQ(engine.ListChildren(nullptr, 1, &none), kOk);
  EXPECT_TRUE(none.empty());
}

TEST_F(CarvingEngine, ScanGoesOnInsideABitmapAndFindsAPictureThere) {
  auto bmp = Sample("sample.bmp");
  auto gif = Sample("sample.gif");
  // The picture stands in the bitmap's pixel data from the bitmap's tenth sector on, its last
  // sector filled up with zeros.
  ASSERT_GT(bmp.size(), 12 * kSector + gif.size());
  std::copy(gif.begin(), gif.end(), bmp.begin() + 10 * kSector);
  std::fill(bmp.begin() + 10 * kSector + gif.size(),
            bmp.begin() + 10 * kSector + testing::RoundUp(gif.size()), 0);
  ImageBuilder image;
  image.PlaceZeros(4);
  uint64_t at = image.Place(bmp);
  image.PlaceRandom(8, 3);

  CFileTypeRecovery engine;
  OpenMemoryImage(engine, image.bytes());
  auto fed = FeedSectors(engine, device_, 0, device_.sector_count);
  ASSERT_EQ(fed.result, kOk);
  ASSERT_EQ(fed.carved.size(), 2u);
  EXPECT_EQ(fed.carved[0].sector, at);
  EXPECT_EQ(fed.carved[0].advance, 1u);
  EXPECT_EQ(fed.carved[1].sector, at + 10);
  EXPECT_EQ(fed.carved[1].advance, Sectors(gif.size()));

  auto by_start = ListByStart(engine);
  EXPECT_EQ(+by_start[at].Size, bmp.size());
  EXPECT_EQ(std::string(by_start[at + 10].Name), std::to_string(at + 10) + ".gif");
  EXPECT_EQ(+by_start[at + 10].Size, gif.size());
}

TEST_F(CarvingEngine, HeaderSizeBeyondTheSourceIsCutAtItsEnd) {
  // A bitmap header claiming 1 MiB in the last three sectors of the image: the record holds
  // what is there, and its copy succeeds with those bytes.
  auto bmp = Sample("sample.bmp");
  bmp.resize(3 * kSector);
  put_le32(bmp.data(), 2, 1u << 20);
  ImageBuilder image;
  image.PlaceRandom(5, 9);
  uint64_t at = image.Place(bmp);

  CFileTypeRecovery engine;
  OpenMemoryImage(engine, image.bytes());
  FeedSectors(engine, device_, 0, device_.sector_count);
  auto by_start = ListByStart(engine);
  ASSERT_EQ(by_start.count(at), 1u);
  EXPECT_EQ(+by_start[at].Size, 3 * kSector);
  ASSERT_EQ(engine.Recover(&by_start[at], work_ / "cut.bmp", 0), kOk);
  EXPECT_TRUE(ReadFileBytes(work_ / "cut.bmp") == bmp);
}

struct Report {
  int percent;
  int error;
};

int RecordReport(void* user, int percent, int, int error, const char*) {
  static_cast<std::vector<Report>*>(user)->push_back({percent, error});
  return 0;
}

TEST_F(CarvingEngine, CopyOfAnOddSizeWritesExactlyItsBytes) {
  auto png = Sample("sample.png");  // more than one 64 KiB piece, not whole sectors
  ASSERT_GT(png.size(), disk::kChunkSize);
  ASSERT_NE(png.size() % kSector, 0u);
  ImageBuilder image;
  image.PlaceZeros(2);
  uint64_t at = image.Place(png);
  image.PlaceRandom(200, 5);

  CFileTypeRecovery engine;
  OpenMemoryImage(engine, image.bytes());
  FeedSectors(engine, device_, 0, device_.sector_count);
  auto by_start = ListByStart(engine);
  ASSERT_EQ(by_start.count(at), 1u);
  std::vector<Report> reports;
  engine.SetCallbacks(nullptr, &RecordReport, &reports, 100);
  ASSERT_EQ(engine.Recover(&by_start[at], work_ / "out.png", 0), kOk);
  EXPECT_TRUE(ReadFileBytes(work_ / "out.png") == png);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].percent, static_cast<int>(disk::kChunkSize * 100 / png.size()));
  EXPECT_EQ(reports[1].percent, 100);
  EXPECT_EQ(reports[1].error, 0);
}

int RecordPreview(void* user, int percent, int error) {
  static_cast<std::vector<Report>*>(user)->push_back({percent, error});
  return 0;
}

TEST_F(CarvingEngine, PreviewOfAPictureAndAFailedPreviewRead) {
  auto jpg = Sample("sample.jpg");
  ImageBuilder image;
  image.PlaceZeros(2);
  uint64_t at = image.Place(jpg);
  image.PlaceRandom(4, 1);

  CFileTypeRecovery engine;
  OpenMemoryImage(engine, image.bytes());
  FeedSectors(engine, device_, 0, device_.sector_count);
  auto by_start = ListByStart(engine);
  ASSERT_EQ(by_start.count(at), 1u);
  const core::FoundFileRecord record = by_start[at];

  std::filesystem::path tmp_jpg = core::ScanLogStore::Instance().directory() / "tmp.jpg";
  std::filesystem::path path;
  uint8_t buffer[16];
  uint32_t length = sizeof buffer;
  std::vector<Report> reports;
  ASSERT_EQ(engine.Preview(&record, &path, buffer, &length, &RecordPreview, &reports), kOk);
  EXPECT_EQ(path, tmp_jpg);
  EXPECT_EQ(length, 0u);
  EXPECT_TRUE(ReadFileBytes(tmp_jpg) == jpg);
  struct stat st;
  ASSERT_EQ(::stat(tmp_jpg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // other people's data: readable by the user only
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().percent, 100);

  // The picture's tail is gone from the image: the read fails and the half-written preview
  // file is removed.
  ASSERT_EQ(::truncate(image_.c_str(), static_cast<off_t>((at + 3) * kSector)), 0);
  reports.clear();
  length = sizeof buffer;
  EXPECT_EQ(engine.Preview(&record, &path, buffer, &length, &RecordPreview, &reports),
            kErrReadFault);
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp_jpg));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_EQ(reports.back().error, kErrReadFault);
}

TEST_F(CarvingEngine, ReopenedCatalogueGoesOnAfterTheSavedRecords) {
  std::filesystem::path folder = CarvingFixture();
  std::filesystem::path image = folder / "carving.img";
  std::vector<Placed> placed = ReadLayout(folder);
  const uint64_t middle = placed[placed.size() / 2].start;
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(image, &device), kOk);

  uint64_t first_half = 0;
  {
    CFileTypeRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 0), kOk);
    first_half = FeedSectors(engine, device, 0, middle).found;
  }
  std::string saved;
  const auto& store = core::ScanLogStore::Instance();
  ASSERT_EQ(store.FindCatalogueByPrefix(kCatalogPrefix, &saved, store.CurrentScanFolder()), kOk);
  ASSERT_FALSE(saved.empty());

  CFileTypeRecovery engine;
  ASSERT_EQ(engine.ReopenOnImage(kSector, saved, 0, image), kOk);
  EXPECT_EQ(engine.GetFoundCount(), 0u);
  uint64_t second_half = FeedSectors(engine, device, middle, device.sector_count - middle).found;
  EXPECT_EQ(engine.GetFoundCount(), second_half);

  // Every record reads back as itself: one per start sector, named after it, and each placed
  // file is found in either half.
  auto by_start = ListByStart(engine);
  EXPECT_EQ(by_start.size(), first_half + second_half);
  for (const auto& [start, r] : by_start) {
    EXPECT_EQ(std::string(r.Name).substr(0, std::string(r.Name).find('.')), std::to_string(start));
  }
  for (const Placed& p : placed) EXPECT_EQ(by_start.count(p.start), 1u) << p.file;

  // A file of the first session is copied out by the reopened engine.
  const Placed& jpg = placed.front();
  ASSERT_EQ(jpg.file, "sample.jpg");
  ASSERT_EQ(engine.Recover(&by_start[jpg.start], work_ / "again.jpg", 0), kOk);
  EXPECT_TRUE(ReadFileBytes(work_ / "again.jpg") ==
              ReadFileBytes(folder.parent_path() / "filetypes" / jpg.file));
}

TEST_F(CarvingEngine, AContinuedScanWithoutItsCatalogueStartsANewOne) {
  std::filesystem::path image = CarvingFixture() / "carving.img";
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(image, &device), kOk);
  // The saved folder no longer holds a carving catalogue: the prefix search found no name.
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.ReopenOnImage(kSector, "", 0, image), kOk);
  uint64_t found = FeedSectors(engine, device, 0, 64).found;
  EXPECT_GT(found, 0u);
  std::string name;
  const auto& store = core::ScanLogStore::Instance();
  ASSERT_EQ(store.FindCatalogueByPrefix(kCatalogPrefix, &name, store.CurrentScanFolder()), kOk);
  EXPECT_FALSE(name.empty());
}

int StopScan(void* user, int, int share, int64_t, uint64_t, uint64_t, uint64_t, int) {
  *static_cast<int*>(user) = share;
  return kCancelled;
}

TEST_F(CarvingEngine, SectorsWhereNothingIsCarvedLeaveTheAdvanceAlone) {
  ImageBuilder image;
  uint64_t zeros = image.PlaceZeros(1);
  uint64_t noise = image.PlaceRandom(1, 4);
  auto exe = std::vector<uint8_t>(kSector, 0);  // a program: recognised, never carved
  exe[0] = 'M', exe[1] = 'Z', exe[60] = 0x80;
  std::copy_n("PE\0\0", 4, exe.begin() + 0x80);
  exe[0x80 + 22] = 0x02;
  uint64_t program = image.Place(exe);
  uint64_t pdf = image.Place(Sample("sample.pdf"));
  image.PlaceRandom(300, 2);

  int share_seen = 0;
  {
    CFileTypeRecovery engine;
    OpenMemoryImage(engine, image.bytes());
    engine.SetCallbacks(&StopScan, nullptr, &share_seen, 90);
    struct Case {
      uint64_t sector;
      int result;
    } cases[] = {{zeros, kErrInvalidParameter},
                 {noise, kErrInvalidParameter},
                 {program, kErrInvalidParameter},
                 // The PDF's length rule reports progress while it reads; the stop comes back.
                 {pdf, kCancelled}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sector);
      uint64_t advance = 1, found = 7;
      const uint8_t* bytes = image.bytes().data() + c.sector * kSector;
      EXPECT_EQ(engine.CarveAtSector(kSector, bytes, kSector, c.sector, 0, 100, -1, device_,
                                     &advance, &found),
                c.result);
      EXPECT_EQ(advance, 1u);
      EXPECT_EQ(found, 7u);
    }
    EXPECT_EQ(share_seen, 90);
    EXPECT_EQ(engine.GetFoundCount(), 0u);
  }
  // The callback and its user data leave the process-wide carving state with the engine.
  EXPECT_EQ(SharedCarvingContext().progress, nullptr);
  EXPECT_EQ(SharedCarvingContext().progress_user, nullptr);
}

TEST_F(CarvingEngine, OpeningNamesTheCatalogueAfterThePartitionStart) {
  ImageBuilder image;
  image.PlaceZeros(64);
  uint64_t at = image.Place(Sample("sample.gif"));
  image.PlaceZeros(8);
  WriteFileBytes(image_, image.bytes());
  ASSERT_EQ(disk::OpenImageDevice(image_, &device_), kOk);

  // A partition at sector 32 of a whole-disk image: records keep absolute sectors.
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenRange(image_, 32, device_.sector_count - 32, 0), kOk);
  EXPECT_EQ(engine.catalogue_name().rfind("File_Type_32_", 0), 0u) << engine.catalogue_name();
  FeedSectors(engine, device_, 32, device_.sector_count - 32);
  auto by_start = ListByStart(engine);
  ASSERT_EQ(by_start.count(at), 1u);
  EXPECT_EQ(std::string(by_start[at].Name), std::to_string(at) + ".gif");
  ASSERT_EQ(engine.Recover(&by_start[at], work_ / "a.gif", 0), kOk);
  EXPECT_TRUE(ReadFileBytes(work_ / "a.gif") == Sample("sample.gif"));

  // A record of another engine is not this engine's to copy.
  core::FoundFileRecord other = by_start[at];
  other.Engine = core::kEngineQuickFat;
  EXPECT_EQ(engine.Recover(&other, work_ / "b.gif", 0), kErrInvalidParameter);
  EXPECT_EQ(engine.Recover(nullptr, work_ / "c.gif", 0), kErrInvalidParameter);

  // A source that cannot be opened is reported; the catalogue exists all the same.
  CFileTypeRecovery missing;
  EXPECT_EQ(missing.OpenImage(work_ / "no-such.img", 0), kErrFileNotFound);
  EXPECT_FALSE(missing.catalogue_name().empty());
  EXPECT_EQ(missing.SetCollectCallback(nullptr, nullptr), kOk);
  CFileTypeRecovery unopened;
  EXPECT_EQ(unopened.SetCollectCallback(nullptr, nullptr), kErrInvalidParameter);
}

}  // namespace
}  // namespace korvalin::filetype

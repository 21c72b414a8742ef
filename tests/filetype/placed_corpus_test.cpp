// Every corpus file (tools/fixtures/corpus.sh) whose format says where it ends is measured to
// its exact size wherever it lies: between random bytes (the stray bytes after its end
// included), and between two other files of its own kind. The carving engine gets the same
// length as identification, from the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "carving_feed.h"
#include "carving_test_support.h"
#include "core/scan_log_store.h"
#include "disk/sector_device.h"
#include "filetype/file_type_recovery.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;

struct Entry {
  std::string file;
  std::string extension;
  std::vector<uint8_t> bytes;
};

std::filesystem::path Corpus() {
  return korvalin::testing::EnsureFixture("corpus.sh", "corpus") / "corpus";
}

// The files of the manifest whose end is defined.
std::vector<Entry> ExactFiles() {
  std::vector<Entry> entries;
  std::ifstream in(Corpus() / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry e;
    std::string ends;
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.extension, '\t');
    std::getline(fields, ends, '\t');
    if (ends != "exact") continue;
    e.bytes = korvalin::testing::ReadFileBytes(Corpus() / e.file);
    entries.push_back(std::move(e));
  }
  return entries;
}

// An image laid out from sector 0: files placed at sector boundaries, each followed by random
// bytes up to its sector's end.
class Layout {
 public:
  explicit Layout(uint32_t seed) : gen_(seed) {}
  uint64_t Place(const std::vector<uint8_t>& file) {
    const uint64_t at = bytes_.size() / kSector;
    bytes_.insert(bytes_.end(), file.begin(), file.end());
    while (bytes_.size() % kSector != 0) bytes_.push_back(static_cast<uint8_t>(gen_() >> 24));
    return at;
  }
  void Random(size_t sectors) {
    for (size_t i = 0; i < sectors * kSector; ++i) bytes_.push_back(static_cast<uint8_t>(gen_() >> 24));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::mt19937 gen_;
  std::vector<uint8_t> bytes_;
};

uint64_t Identify(const std::vector<uint8_t>& image, uint64_t sector, std::string* name) {
  MemorySectors memory(image, kSector);
  CarvingContext ctx;
  CarvedFile out;
  const int rc = IdentifyAndMeasure(ctx, kSector, memory.source(), image.data() + sector * kSector,
                                    kSector, sector, {}, &out);
  *name = rc == kOk ? out.name : "";
  return rc == kOk ? out.length : 0;
}

TEST(PlacedCorpus, ExactLengthBetweenRandomBytesAndBetweenFilesOfItsKind) {
  const std::vector<Entry> files = ExactFiles();
  ASSERT_GT(files.size(), 100u);
  std::map<std::string, std::vector<const Entry*>> by_extension;
  for (const Entry& e : files) by_extension[e.extension].push_back(&e);

  // One image for the carving engine: every file twice, once between random bytes and once
  // between two of its kind.
  Layout layout(20261213);
  struct Spot {
    const Entry* entry;
    uint64_t start;
  };
  std::vector<Spot> spots;
  for (size_t i = 0; i < files.size(); ++i) {
    const Entry& e = files[i];
    const auto& kin = by_extension[e.extension];
    const Entry& before = *kin[(i + 1) % kin.size()];
    const Entry& after = *kin[(i + kin.size() - 1) % kin.size()];
    layout.Random(3);
    spots.push_back({&e, layout.Place(e.bytes)});
    layout.Random(3);
    layout.Place(before.bytes);
    spots.push_back({&e, layout.Place(e.bytes)});
    layout.Place(after.bytes);
  }
  layout.Random(3);
  const std::vector<uint8_t>& image = layout.bytes();

  for (const Spot& s : spots) {
    SCOPED_TRACE(s.entry->file + " at sector " + std::to_string(s.start));
    std::string name;
    EXPECT_EQ(Identify(image, s.start, &name), s.entry->bytes.size());
    EXPECT_EQ(name, std::to_string(s.start) + "." + s.entry->extension);
  }

  // The carving engine, fed every sector as the deep scan does, lists each file at its start
  // with the same length.
  korvalin::testing::TempDir data, work;
  korvalin::testing::UseScanLogIn(data.path());
  core::ScanLogStore::Instance().StartNewScanFolder();
  korvalin::testing::WriteFileBytes(work / "disk.img", image);
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(work / "disk.img", 0), kOk);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(work / "disk.img", &device), kOk);
  ASSERT_EQ(testing::FeedSectors(engine, device, 0, device.sector_count).result, kOk);
  core::RecordList list;
  ASSERT_EQ(engine.ListChildren(nullptr, 0, &list), kOk);
  std::map<uint64_t, uint64_t> carved;
  for (const auto& r : list) {
    const uint64_t start = r.MetaLba, size = r.Size;  // copies: the record is packed
    carved[start] = size;
  }
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.entry->file + " at sector " + std::to_string(s.start));
    auto it = carved.find(s.start);
    ASSERT_NE(it, carved.end());
    EXPECT_EQ(it->second, s.entry->bytes.size());
  }
}

}  // namespace
}  // namespace korvalin::filetype

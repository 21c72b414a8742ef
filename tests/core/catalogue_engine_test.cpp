// The slots that every catalogue engine answers the same way, driven through a small engine
// whose files are held in memory and whose root folder has the id 7.
#include "core/catalogue_engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "core/safe_name.h"
#include "core/scan_log_store.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::core {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Top-level records of MemoryEngine are filed under RelationKey(0, kRoot).
constexpr uint32_t kRoot = 7;

// A catalogue engine tagged kEngineDeepFat. It exposes the protected OpenCatalogue and ReportScan
// and serves each record's data from memory.
class MemoryEngine : public CCatalogueEngine {
 public:
  MemoryEngine() : CCatalogueEngine(kEngineDeepFat) {}

  int Open(const std::string& name) { return OpenCatalogue(name); }
  // ReportScan returns what the callback returns, or 0 when no callback is set.
  int Report(int percent) { return ReportScan(percent, -1); }
  // Appends a record filed under `key`; folders are named in the folder list too.
  FoundFileRecord Add(uint64_t key, const std::string& name, bool folder, uint32_t own_id,
                      uint64_t size = 0) {
    // Folders pass their name pointer to AddChild, so the folder list gets an entry that
    // GetFullPath can use. The record is returned by value.
    FoundFileRecord* r = catalog()->NewRecord();
    r->Engine = kEngineDeepFat;
    r->IsDirectory = folder ? 1 : 0;
    r->ContentOk = 1;
    r->OwnId = own_id;
    r->Size = size;
    SetRecordName(r, name);
    catalog()->AddChild(key, r->RecordNo, own_id, folder ? r->Name : nullptr);
    return *r;
  }

  int opened = 0;  // OpenData calls

 protected:
  // The data is record.Size bytes of 'k', so a recovered copy can be compared byte for byte.
  int OpenData(const FoundFileRecord& record, std::unique_ptr<FileDataSource>* out) override {
    ++opened;
    *out = std::make_unique<MemoryDataSource>(std::vector<uint8_t>(record.Size, 'k'));
    return kOk;
  }
  uint32_t RootFolderId() const override { return kRoot; }
};

// Each test starts a fresh scan folder inside its own temporary directory, so catalogues opened by
// name do not meet those of other tests.
class CatalogueEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    korvalin::testing::UseScanLogIn(data_.path());
    ScanLogStore::Instance().StartNewScanFolder();
  }
  TempDir data_;
  TempDir out_;
};

// One slot's answer: its result, and whether it gave anything (records, a count, a path).
struct Answer {
  int rc;
  bool gave_something;
};

struct SlotCase {
  const char* slot;
  std::function<Answer(MemoryEngine&)> ask;
  int rc;
};

// Each read slot is called with its output preset to something non-empty: a count of 99, the path
// "stale/". Reporting nothing found therefore shows that the slot cleared the output. The folder
// record has OwnId 20 and comes from no catalogue.
std::vector<SlotCase> ReadingSlots() {
  static const FoundFileRecord folder = [] {
    FoundFileRecord r{};
    r.IsDirectory = 1;
    r.OwnId = 20;
    return r;
  }();
  return {
      {"ListChildren, top level",
       [](MemoryEngine& e) {
         RecordList out;
         return Answer{e.ListChildren(nullptr, 0, &out), !out.empty()};
       },
       kOk},
      {"ListChildren, a folder",
       [](MemoryEngine& e) {
         RecordList out;
         return Answer{e.ListChildren(&folder, 1, &out), !out.empty()};
       },
       kOk},
      {"CountFiles",
       [](MemoryEngine& e) {
         uint32_t count = 99;
         return Answer{e.CountFiles(nullptr, 0, &count), count != 0};
       },
       kOk},
      {"GetFullPath",
       [](MemoryEngine& e) {
         std::string path = "stale/";
         return Answer{e.GetFullPath(folder, &path), !path.empty()};
       },
       kOk},
      {"CollectByType",
       [](MemoryEngine& e) {
         RecordList out;
         return Answer{e.CollectByType("*.txt|.other", &out), !out.empty()};
       },
       kOk},
  };
}

TEST_F(CatalogueEngine, WithoutACatalogueEverySlotAnswersNothingFound) {
  std::vector<SlotCase> cases = ReadingSlots();
  cases.push_back({"GetFoundCount",
                   [](MemoryEngine& e) {
                     return Answer{kOk, e.GetFoundCount() != 0};
                   },
                   kOk});
  cases.push_back({"SetCollectCallback",
                   [](MemoryEngine& e) {
                     return Answer{e.SetCollectCallback(nullptr, nullptr), false};
                   },
                   kOk});
  // The one misuse that every engine refuses, catalogue or not.
  cases.push_back({"ListChildren, a null parent below the top",
                   [](MemoryEngine& e) {
                     RecordList out;
                     return Answer{e.ListChildren(nullptr, 1, &out), !out.empty()};
                   },
                   kErrInvalidParameter});
  cases.push_back({"CountFiles, a null folder below the top",
                   [](MemoryEngine& e) {
                     uint32_t count = 99;
                     return Answer{e.CountFiles(nullptr, 1, &count), count != 0};
                   },
                   kErrInvalidParameter});

  // Never scanned, and a catalogue whose open failed: the same answers.
  for (bool failed_open : {false, true}) {
    MemoryEngine engine;
    if (failed_open) {
      // The failed open leaves no catalogue and an empty name behind, just as if the engine had
      // never opened one.
      ASSERT_EQ(engine.Open("no/such"), kErrInvalidParameter);
      EXPECT_EQ(engine.catalog(), nullptr);
      EXPECT_EQ(engine.catalogue_name(), "");
    }
    // Flush without a catalogue has nothing to write and succeeds.
    EXPECT_EQ(engine.Flush(), kOk);
    for (const SlotCase& c : cases) {
      SCOPED_TRACE(std::string(c.slot) + (failed_open ? ", after a failed open" : ""));
      Answer a = c.ask(engine);
      EXPECT_EQ(a.rc, c.rc);
      EXPECT_FALSE(a.gave_something);
    }
  }
}

TEST_F(CatalogueEngine, TheTopLevelIsTheEnginesRootFolder) {
  MemoryEngine engine;
  ASSERT_EQ(engine.Open("Deep_0_test"), kOk);
  engine.Add(RelationKey(0, kRoot), "a.txt", false, 101, 10);
  FoundFileRecord sub = engine.Add(RelationKey(0, kRoot), "Sub", true, 20);
  FoundFileRecord inner = engine.Add(RelationKey(1, 20), "b.txt", false, 102, 10);
  // Filed under another id at depth 0: not the top level of this engine.
  engine.Add(RelationKey(0, kRoot + 1), "stray.txt", false, 103, 10);

  const FoundFileRecord no_id{};  // a parent without an id stands for the root folder too
  // The stray record is filed at depth 0 under kRoot + 1, so it is in neither listing. Files come
  // before folders.
  for (const FoundFileRecord* parent : {static_cast<const FoundFileRecord*>(nullptr), &no_id}) {
    RecordList top;
    ASSERT_EQ(engine.ListChildren(parent, 0, &top), kOk);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_STREQ(top[0].Name, "a.txt");
    EXPECT_STREQ(top[1].Name, "Sub");
  }
  RecordList below;
  ASSERT_EQ(engine.ListChildren(&sub, 1, &below), kOk);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_STREQ(below[0].Name, "b.txt");
  uint32_t count = 0;
  // The top-level count is 2, which takes in the folder Sub as well as the file.
  ASSERT_EQ(engine.CountFiles(nullptr, 0, &count), kOk);
  EXPECT_EQ(count, 2u);
  std::string path;
  ASSERT_EQ(engine.GetFullPath(inner, &path), kOk);
  EXPECT_EQ(path, "Sub/");
}

// Reopening a catalogue by the same name restores its records, and new records are added to the
// earlier ones.
TEST_F(CatalogueEngine, TheFoundCountOfAReopenedCatalogueIncludesItsEarlierRecords) {
  {
    MemoryEngine first;
    ASSERT_EQ(first.Open("Deep_0_again"), kOk);
    for (int i = 0; i < 3; ++i) first.Add(RelationKey(0, kRoot), "f.txt", false, 100 + i, 1);
    EXPECT_EQ(first.GetFoundCount(), 3u);
  }
  MemoryEngine again;
  ASSERT_EQ(again.Open("Deep_0_again"), kOk);
  EXPECT_EQ(again.GetFoundCount(), 3u);
  again.Add(RelationKey(0, kRoot), "g.txt", false, 200, 1);
  EXPECT_EQ(again.GetFoundCount(), 4u);
  RecordList top;
  ASSERT_EQ(again.ListChildren(nullptr, 0, &top), kOk);
  EXPECT_EQ(top.size(), 4u);
}

TEST_F(CatalogueEngine, AFailedCatalogueWriteIsTheAnswerOfEverySlotThatReads) {
  MemoryEngine engine;
  ASSERT_EQ(engine.Open("Deep_0_full"), kOk);
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {100000, old_limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  // The second full buffer no longer fits the record file.
  for (int i = 0; i < 450; ++i) engine.Add(RelationKey(0, kRoot), "x.txt", false, 1000 + i, 1);
  int flushed = engine.Flush();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(flushed, kErrFileTooLarge);

  // After the failed write, every read slot returns the write's error and empties its output.
  for (const SlotCase& c : ReadingSlots()) {
    SCOPED_TRACE(c.slot);
    Answer a = c.ask(engine);
    EXPECT_EQ(a.rc, kErrFileTooLarge);
    EXPECT_FALSE(a.gave_something);
  }
}

// Recover and Preview accept only records of this engine's kind. A folder is recovered by opening
// each file filed under it, and a folder cannot be previewed. The refused cases never reach
// OpenData.
TEST_F(CatalogueEngine, CopiesOnlyTheFileRecordsItMade) {
  MemoryEngine engine;
  ASSERT_EQ(engine.Open("Deep_0_copy"), kOk);
  FoundFileRecord file = engine.Add(RelationKey(0, kRoot), "a.txt", false, 101, 5);
  FoundFileRecord folder = engine.Add(RelationKey(0, kRoot), "Sub", true, 20);
  engine.Add(RelationKey(1, 20), "b.txt", false, 102, 3);
  // The same record under another engine's tag.
  FoundFileRecord foreign = file;
  foreign.Engine = kEngineQuickNtfs;

  struct Case {
    const char* what;
    const FoundFileRecord* record;
    bool preview;
    int rc;
    int opened;  // OpenData calls
  } cases[] = {
      {"a file", &file, false, kOk, 1},
      {"a file, previewed", &file, true, kOk, 1},
      {"a folder: its files", &folder, false, kOk, 1},
      {"a folder, previewed", &folder, true, kErrInvalidParameter, 0},
      {"another engine's file", &foreign, false, kErrInvalidParameter, 0},
      {"another engine's file, previewed", &foreign, true, kErrInvalidParameter, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.opened = 0;
    std::filesystem::path to = out_ / ("copy" + std::to_string(n++));
    if (c.preview) {
      uint8_t buffer[16];
      uint32_t length = sizeof buffer;
      std::filesystem::path preview;
      EXPECT_EQ(engine.Preview(c.record, &preview, buffer, &length, nullptr, nullptr), c.rc);
    } else {
      // The folder's own depth (1) is its "/" count less the base.
      EXPECT_EQ(engine.Recover(c.record, to, SeparatorCount(to) - 1), c.rc);
    }
    EXPECT_EQ(engine.opened, c.opened);
  }
  // The folder's copy holds its file, with the bytes the engine gave.
  EXPECT_EQ(ReadFileBytes(out_ / "copy2" / "b.txt"), std::vector<uint8_t>(3, 'k'));
}

// Records each call's percent and share in turn, and cancels the scan when 50 is reported.
int CountCalls(void* user, int percent, int share, int64_t, uint64_t, uint64_t, uint64_t, int) {
  auto* seen = static_cast<std::vector<int>*>(user);
  seen->push_back(percent);
  seen->push_back(share);
  return percent == 50 ? kCancelled : 0;
}

TEST_F(CatalogueEngine, ScanReportsGoToTheCallbackWithTheEnginesShare) {
  MemoryEngine engine;
  EXPECT_EQ(engine.Report(10), 0);  // no callback yet
  std::vector<int> seen;
  ASSERT_EQ(engine.SetCallbacks(&CountCalls, nullptr, &seen, 9), kOk);
  EXPECT_EQ(engine.Report(10), 0);
  EXPECT_EQ(engine.Report(50), kCancelled);
  // Each report arrives with the share 9 that was given to SetCallbacks.
  EXPECT_EQ(seen, (std::vector<int>{10, 9, 50, 9}));
}

}  // namespace
}  // namespace korvalin::core

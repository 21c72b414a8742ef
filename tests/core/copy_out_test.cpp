// The copy-out frame, driven by a small engine made for these tests: its files lie in
// contiguous ranges of an image file, its folders in a catalogue.
#include "core/copy_out.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/found_file_catalog.h"
#include "core/scan_log_store.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::core {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Files are stored back to back in an image, each starting at a sector: MetaLba is the first
// sector, Size the length.
class RangeEngine : public IFileRecoveryParse {
 public:
  // Opens the image as the sector device that every file's data is read from, and a catalogue
  // named File_Type_0_test in the given folder. Both use EXPECT, not ASSERT, so a failure is
  // reported and construction carries on.
  RangeEngine(const std::filesystem::path& image, const std::filesystem::path& folder) {
    EXPECT_EQ(disk::OpenImageDevice(image, &device_), kOk);
    EXPECT_EQ(catalog_.OpenCatalogIn(folder, "File_Type_0_test"), kOk);
  }
  // Adds a carved file whose data starts at the given sector and runs for size bytes, marked
  // readable, and hangs it under parent_key. Unlike AddFolder it passes own id 0 and no name.
  // Returns the record number that Get takes.
  uint32_t AddFile(uint64_t parent_key, const std::string& name, uint64_t sector,
                   uint64_t size) {
    FoundFileRecord* r = catalog_.NewRecord();
    r->Engine = kEngineCarving;
    r->MetaLba = sector;
    r->Size = size;
    r->ContentOk = 1;
    SetRecordName(r, name);
    uint32_t no = r->RecordNo;
    catalog_.AddChild(parent_key, no, 0, nullptr);
    return no;
  }
  // Adds a folder whose children go under RelationKey(d, own_id), where d is the depth at which
  // ListChildren lists this folder. That is 1 for a folder added under key 1 and 2 for one added
  // under RelationKey(1, ...). The folder is hung under parent_key with its own id and name.
  uint32_t AddFolder(uint64_t parent_key, const std::string& name, uint32_t own_id) {
    FoundFileRecord* r = catalog_.NewRecord();
    r->IsDirectory = 1;
    r->OwnId = own_id;
    r->ContentOk = 1;
    SetRecordName(r, name);
    uint32_t no = r->RecordNo;
    catalog_.AddChild(parent_key, no, own_id, r->Name);
    return no;
  }
  // The record, kept until the next call.
  const FoundFileRecord* Get(uint32_t no) {
    // Flushes first so that records added since the last Get can be read back.
    catalog_.Flush();
    EXPECT_EQ(catalog_.ReadRecord(no, &got_), kOk);
    return &got_;
  }

  // Only the recover callback and its user pointer reach CopyOut; the scan callback and the last
  // argument are dropped, so each Recover reports through the pair given last.
  int SetCallbacks(ScanProgressFn, RecoverProgressFn recover, void* user, int) override {
    copy_out_.SetRecoverCallback(recover, user);
    return 0;
  }
  // A null parent means the top level, listed under key 0, and is accepted only at depth 0.
  // Otherwise the children are those added under RelationKey(depth, OwnId). Each depth asked for
  // is kept for the breadth-first test.
  int ListChildren(const FoundFileRecord* parent, uint32_t depth, RecordList* out) override {
    if (parent == nullptr && depth != 0) return kErrInvalidParameter;
    listed_depths.push_back(depth);
    return catalog_.ListUnder(parent ? RelationKey(depth, parent->OwnId) : 0, out);
  }
  // Recover and Preview go straight to CopyOut, which lists a folder's children back through this
  // engine, as listed_depths shows.
  int Recover(const FoundFileRecord* r, const std::filesystem::path& dest, int base) override {
    return copy_out_.Recover(r, dest, base);
  }
  int Preview(const FoundFileRecord* r, std::filesystem::path* path, uint8_t* buf, uint32_t* len,
              PreviewProgressFn fn, void* user) override {
    return copy_out_.Preview(r, path, buf, len, fn, user);
  }

  // Depths in the order ListChildren was called.
  std::vector<uint32_t> listed_depths;

 private:
  disk::SectorDevice device_;
  CFoundFileCatalog catalog_;
  FoundFileRecord got_{};
  // CopyOut gets this engine and a source maker: each record becomes one extent at MetaLba of Size
  // rounded up to whole 512-byte sectors. For example, 513 bytes read 2 sectors and 150000 bytes
  // read 293 (150016 bytes). device_ is declared before copy_out_, so it exists before any copy
  // runs.
  CopyOut copy_out_{this, [this](const FoundFileRecord& r, std::unique_ptr<FileDataSource>* out) {
                      uint64_t sectors = (r.Size + 511) / 512;
                      *out = std::make_unique<ExtentDataSource>(
                          device_, 512, std::vector<Extent>{{r.MetaLba, sectors, false}});
                      return kOk;
                    }};
};

// What the callbacks saw, one entry per call: percent and error in calls, the path in paths.
// cancel_at_call is the 1-based call whose answer is kCancelled; -1 never cancels.
struct Progress {
  std::vector<std::pair<int, int>> calls;  // percent, error
  std::vector<std::string> paths;
  int cancel_at_call = -1;
};

// Every recover report must carry a share of 100. The answer is kCancelled on call number
// cancel_at_call, counted after this call is stored, else 0.
int OnRecover(void* user, int percent, int share, int error, const char* path) {
  auto* p = static_cast<Progress*>(user);
  EXPECT_EQ(share, 100);
  p->calls.emplace_back(percent, error);
  p->paths.emplace_back(path);
  return static_cast<int>(p->calls.size()) == p->cancel_at_call ? kCancelled : 0;
}

// Preview reports are only recorded; a preview is never cancelled.
int OnPreview(void* user, int percent, int error) {
  static_cast<Progress*>(user)->calls.emplace_back(percent, error);
  return 0;
}

class CopyOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scan log is kept in tmp_/data, so preview files land in the test's own folder and
    // ScanLogStore::Instance() points there.
    korvalin::testing::UseScanLogIn((tmp_ / "data"));
    image_.resize(2 * 1024 * 1024);
    // A 2 MiB image whose byte at i is i*31 + i/977, cut to 8 bits. The i/977 term shifts the
    // 256-byte cycle of i*31, so ranges starting at different sectors hold different bytes and a
    // read from a wrong offset fails the comparisons.
    for (size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<uint8_t>(i * 31 + i / 977);
    WriteFileBytes(tmp_ / "disk.img", image_);
    engine_ = std::make_unique<RangeEngine>(tmp_ / "disk.img", tmp_ / "scan");
  }
  // ScanLogStore is a single instance: it is reset so the next test loads its own directory.
  void TearDown() override { ScanLogStore::ResetForTesting(); }
  // The bytes that a file of size bytes starting at that sector must be copied as.
  std::vector<uint8_t> Slice(uint64_t sector, uint64_t size) {
    return {image_.begin() + static_cast<long>(sector * 512),
            image_.begin() + static_cast<long>(sector * 512 + size)};
  }
  TempDir tmp_;
  std::vector<uint8_t> image_;
  std::unique_ptr<RangeEngine> engine_;
};

TEST_F(CopyOutTest, FileIsCopiedInChunksWithProgress) {
  uint32_t no = engine_->AddFile(1, "a.bin", 10, 150000);
  Progress p;
  engine_->SetCallbacks(nullptr, OnRecover, &p, 100);
  // Neither out nor out/sub exists yet: Recover makes them.
  auto dest = tmp_ / "out" / "sub" / "a.bin";
  ASSERT_EQ(engine_->Recover(engine_->Get(no), dest, 0), kOk);
  EXPECT_EQ(ReadFileBytes(dest), Slice(10, 150000));
  // The reports fit 65536-byte chunks with the share rounded down: 65536/150000 gives 43,
  // 131072/150000 gives 87, then 100 at the end.
  EXPECT_EQ(p.calls, (std::vector<std::pair<int, int>>{{43, 0}, {87, 0}, {100, 0}}));
  EXPECT_EQ(p.paths.back(), dest.string());
}

TEST_F(CopyOutTest, AnExistingFileIsNeverWrittenOver) {
  uint32_t no = engine_->AddFile(1, "a.bin", 3, 1000);
  std::filesystem::create_directories(tmp_ / "out");
  WriteFileBytes(tmp_ / "out" / "a.bin", std::vector<uint8_t>(5000, 0xEE));
  Progress p;
  engine_->SetCallbacks(nullptr, OnRecover, &p, 100);
  ASSERT_EQ(engine_->Recover(engine_->Get(no), tmp_ / "out" / "a.bin", 0), kOk);
  EXPECT_EQ(ReadFileBytes(tmp_ / "out" / "a.bin"), std::vector<uint8_t>(5000, 0xEE));
  // The copy takes the first free name, the number going before the extension, and the last report
  // names that new path.
  EXPECT_EQ(ReadFileBytes(tmp_ / "out" / "a(1).bin"), Slice(3, 1000));
  EXPECT_EQ(p.paths.back(), (tmp_ / "out" / "a(1).bin").string());
}

TEST_F(CopyOutTest, CancellingDuringTheSecondChunkStopsEverything) {
  uint32_t dir = engine_->AddFolder(1, "D", 7);
  engine_->AddFile(RelationKey(1, 7), "a.bin", 0, 150000);
  engine_->AddFile(RelationKey(1, 7), "b.bin", 400, 1000);
  Progress p;
  // The user cancels while the second chunk is on its way: the answer to the progress call
  // that follows the first chunk.
  p.cancel_at_call = 1;
  engine_->SetCallbacks(nullptr, OnRecover, &p, 100);
  auto dest = tmp_ / "out" / "D";
  // The destination has one separator more than the base depth: D's depth is 1.
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) - 1;
  // The first report comes after a.bin's first 65536 bytes; its kCancelled answer ends the whole
  // folder, so b.bin is never begun and D is left empty.
  EXPECT_EQ(engine_->Recover(engine_->Get(dir), dest, base), kCancelled);
  // The file in work when the user stopped is not one of the copies: nothing of it stays.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dest),
                          std::filesystem::directory_iterator()),
            0);
  EXPECT_EQ(p.calls.size(), 1u) << "the cancel is not reported back";
}

TEST_F(CopyOutTest, FolderTreeIsWalkedBreadthFirstWithDepths) {
  uint32_t top = engine_->AddFolder(1, "Top", 7);
  engine_->AddFile(RelationKey(1, 7), "one.txt", 0, 100);
  engine_->AddFolder(RelationKey(1, 7), "Sub", 8);
  engine_->AddFile(RelationKey(2, 8), "two.txt", 5, 700);
  engine_->AddFolder(RelationKey(2, 8), "Deeper", 9);
  engine_->AddFile(RelationKey(3, 9), "three.txt", 9, 513);
  auto dest = tmp_ / "out" / "Top";
  std::filesystem::create_directories(dest / "Sub");  // already there: copied into
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) - 1;
  ASSERT_EQ(engine_->Recover(engine_->Get(top), dest, base), kOk);
  EXPECT_EQ(ReadFileBytes(dest / "one.txt"), Slice(0, 100));
  EXPECT_EQ(ReadFileBytes(dest / "Sub" / "two.txt"), Slice(5, 700));
  EXPECT_EQ(ReadFileBytes(dest / "Sub" / "Deeper" / "three.txt"), Slice(9, 513));
  // Top is listed at depth 1, Sub at 2 and Deeper at 3, the same depths their children were keyed
  // under.
  EXPECT_EQ(engine_->listed_depths, (std::vector<uint32_t>{1, 2, 3}));
}

// A folder that cannot be made takes its files with it: each of them is reported as failed,
// so that the summary counts them all (here the destination is a read-only file system).
TEST_F(CopyOutTest, EachFileOfAFolderThatCannotBeMadeIsCountedAsFailed) {
  const auto ro = tmp_ / "ro";
  std::filesystem::create_directories(ro);
  // Mounting needs root. With a read-only tmpfs over ro, nothing can be made under it.
  if (::geteuid() != 0 ||
      korvalin::testing::RunShell("mount -t tmpfs -o ro tmpfs " + ro.string()).status != 0) {
    GTEST_SKIP() << "a read-only mount cannot be made here";
  }
  uint32_t top = engine_->AddFolder(1, "Top", 7);
  engine_->AddFile(RelationKey(1, 7), "one.txt", 0, 100);
  engine_->AddFolder(RelationKey(1, 7), "Sub", 8);
  engine_->AddFile(RelationKey(2, 8), "two.txt", 5, 700);
  engine_->AddFile(RelationKey(2, 8), "three.txt", 9, 513);
  Progress progress;
  engine_->SetCallbacks(nullptr, OnRecover, &progress, 100);
  const auto dest = ro / "Top";
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) - 1;
  EXPECT_NE(engine_->Recover(engine_->Get(top), dest, base), kOk);
  korvalin::testing::RunShell("umount " + ro.string());
  std::vector<std::string> failed;
  // Only reports with a non-zero error count as failures; their paths are collected.
  for (size_t i = 0; i < progress.calls.size(); ++i) {
    if (progress.calls[i].second != 0) failed.push_back(progress.paths[i]);
  }
  // The failures are Top itself and each of its three files, those in Sub included; Sub itself is
  // not among them. Both sides are sorted because the order of the reports is not checked.
  std::vector<std::string> want = {dest.string(), (dest / "one.txt").string(),
                                   (dest / "Sub" / "two.txt").string(),
                                   (dest / "Sub" / "three.txt").string()};
  std::sort(failed.begin(), failed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(failed, want);
}

TEST_F(CopyOutTest, HostileNamesStayInsideTheDestination) {
  // The top folder's own name, "..", plays no part: its copy goes to dest as given.
  uint32_t top = engine_->AddFolder(1, "..", 7);
  // Cut to 259 bytes in the record, then to 255 as a file name.
  const std::string long_name = std::string(300, 'n') + ".txt";
  const char* names[] = {"..", ".", "a/b", "ctl\x01\x7f", ""};
  uint64_t sector = 0;
  // Each name gets a sector of its own through sector++, and 10 bytes.
  for (const char* n : names) engine_->AddFile(RelationKey(1, 7), n, sector++, 10);
  engine_->AddFile(RelationKey(1, 7), long_name, sector++, 10);
  // The slashes in this folder name become underscores, so it stays one level under top as
  // .._.._escape.
  engine_->AddFolder(RelationKey(1, 7), "../../escape", 8);
  engine_->AddFile(RelationKey(2, 8), "x", sector++, 10);
  auto dest = tmp_ / "out" / "top";
  // A symbolic link planted inside the destination is never followed.
  std::filesystem::create_directories(dest);
  std::filesystem::create_directories(tmp_ / "elsewhere");
  // The link carries the name that "a/b" becomes once made safe, and points outside out.
  std::filesystem::create_symlink(tmp_ / "elsewhere", dest / "a_b");
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) - 1;
  // The result of Recover is not checked, only where the files ended up.
  engine_->Recover(engine_->Get(top), dest, base);
  std::vector<std::string> found;
  // recursive_directory_iterator does not follow links by default, so top/a_b is listed as itself
  // and elsewhere is checked on its own.
  for (auto& e : std::filesystem::recursive_directory_iterator(tmp_ / "out")) {
    found.push_back(e.path().lexically_relative(tmp_ / "out").string());
  }
  std::sort(found.begin(), found.end());
  // "." and "" both become "_": the second found file is numbered, not written over the first.
  // The planted link takes its name: the file goes beside it.
  std::vector<std::string> want = {"top",       "top/_", "top/_(1)", "top/__", "top/a_b",
                                   "top/a_b(1)", "top/ctl__",
                                   "top/" + std::string(255, 'n'), "top/.._.._escape",
                                   "top/.._.._escape/x"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ / "elsewhere"));
}

TEST_F(CopyOutTest, PreviewFilesAndBuffers) {
  uint32_t jpg = engine_->AddFile(1, "holiday.JPG", 20, 3000);
  uint32_t bin = engine_->AddFile(1, "notes.bin", 30, 200000);
  uint32_t rm = engine_->AddFile(1, "clip.rm", 40, 10);
  uint32_t doc = engine_->AddFile(1, "report.pdf", 41, 10);
  std::filesystem::path dir = ScanLogStore::Instance().directory();
  struct Case {
    uint32_t record;
    std::string file;
  } cases[] = {{jpg, "tmp.jpg"}, {rm, "tmp.avi"}, {doc, "report.pdf"}};
  for (const auto& c : cases) {
    std::filesystem::path path;
    uint8_t buf[16];
    uint32_t len = sizeof buf;
    Progress p;
    FoundFileRecord r = *engine_->Get(c.record);
    ASSERT_EQ(engine_->Preview(&r, &path, buf, &len, OnPreview, &p), kOk);
    EXPECT_EQ(path, dir / c.file);
    // A len of 0 says nothing was put in the buffer.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(ReadFileBytes(path), Slice(r.MetaLba, r.Size));
    // The preview file is readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::filesystem::path untouched = "keep";
  std::vector<uint8_t> buf(70000);
  uint32_t len = static_cast<uint32_t>(buf.size());
  Progress p;
  // notes.bin comes back in the buffer instead: its first 70000 bytes fill it, path stays as given
  // and len stays 70000.
  ASSERT_EQ(engine_->Preview(engine_->Get(bin), &untouched, buf.data(), &len, OnPreview, &p), kOk);
  EXPECT_EQ(untouched, "keep");
  EXPECT_EQ(len, 70000u);
  EXPECT_EQ(buf, Slice(30, 70000));
  EXPECT_EQ(p.calls.back().first, 100);
  // A null record is refused.
  EXPECT_EQ(engine_->Preview(nullptr, &untouched, buf.data(), &len, OnPreview, &p),
            kErrInvalidParameter);
}

TEST_F(CopyOutTest, AFailedPreviewReadDeletesItsFile) {
  // The file claims more bytes than the image holds after it.
  uint32_t jpg = engine_->AddFile(1, "cut.jpg", 4000, 500000);
  std::filesystem::path path;
  uint32_t len = 0;
  Progress p;
  // Sector 4000 starts at byte 2048000 of a 2097152-byte image, leaving 49152 of the 500000 bytes.
  // The read fails, path stays empty, tmp.jpg is deleted and the last report is 100 with that
  // error.
  EXPECT_EQ(engine_->Preview(engine_->Get(jpg), &path, nullptr, &len, OnPreview, &p),
            kErrInvalidParameter);
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(ScanLogStore::Instance().directory() / "tmp.jpg"));
  EXPECT_EQ(p.calls.back(), std::make_pair(100, int{kErrInvalidParameter}));
}

}  // namespace
}  // namespace korvalin::core

namespace korvalin::core {
namespace {

// Swaps a folder of the destination for a link to somewhere else once the first file in it
// is written, as another user of a shared folder could.
struct Swapper {
  // The Sub folder of the destination that gets swapped.
  std::filesystem::path folder;
  // Where the planted link points.
  std::filesystem::path elsewhere;
  bool swapped = false;
  // Paths reported as fully written without error.
  std::vector<std::string> written;
};

// On the first full report for a file in Sub, Sub is renamed to Sub.moved with that file inside,
// and a link to elsewhere is put where Sub was; later reports change nothing.
int SwapAfterFirstFile(void* user, int percent, int, int error, const char* path) {
  auto* s = static_cast<Swapper*>(user);
  if (percent == 100 && error == 0) s->written.emplace_back(path);
  if (percent == 100 && !s->swapped && std::string(path).find("/Sub/") != std::string::npos) {
    std::filesystem::rename(s->folder, s->folder.string() + ".moved");
    std::filesystem::create_symlink(s->elsewhere, s->folder);
    s->swapped = true;
  }
  return 0;
}

TEST_F(CopyOutTest, AFolderSwappedForALinkDuringTheCopyRedirectsNothing) {
  uint32_t top = engine_->AddFolder(1, "Top", 7);
  engine_->AddFolder(RelationKey(1, 7), "Sub", 8);
  engine_->AddFile(RelationKey(2, 8), "b.bin", 5, 700);
  engine_->AddFile(RelationKey(2, 8), "c.bin", 9, 900);
  const auto root = tmp_ / "out";
  const auto elsewhere = tmp_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  Swapper swapper{root / "Top" / "Sub", elsewhere};
  engine_->SetCallbacks(nullptr, SwapAfterFirstFile, &swapper, 100);
  // With the scope open over the Recover below, the destination's notes are read back with
  // TakeNotes once the copy ends.
  Destination destination(root);
  DestinationScope scope(&destination);
  const auto dest = root / "Top";
  int base = static_cast<int>(std::count(dest.native().begin(), dest.native().end(), '/')) - 1;
  ASSERT_EQ(engine_->Recover(engine_->Get(top), dest, base), kOk);
  ASSERT_TRUE(swapper.swapped);
  // Nothing reached the link's target.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // The first file stays where it was written; the second goes beside the link.
  EXPECT_EQ(ReadFileBytes(root / "Top" / "Sub.moved" / "b.bin"), Slice(5, 700));
  EXPECT_EQ(ReadFileBytes(root / "Top" / "Sub(1)" / "c.bin"), Slice(9, 900));
  // The last successful report names where c.bin really went.
  EXPECT_EQ(swapper.written.back(), (root / "Top" / "Sub(1)" / "c.bin").string());
  auto notes = destination.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  // Exactly one note, naming the link.
  EXPECT_NE(notes[0].find("Top/Sub is a symbolic link"), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace korvalin::core

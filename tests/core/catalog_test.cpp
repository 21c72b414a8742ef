// The catalogue's files are a format: these tests compare bytes, and check that what was
// written is read back the same way after reopening.
#include "core/found_file_catalog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>

#include "core/categories.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace korvalin::core {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Reads the whole file as text, for the relation file, which is written as text rather than as
// fixed records.
std::string FileText(const std::filesystem::path& p) {
  auto b = ReadFileBytes(p);
  return std::string(b.begin(), b.end());
}

// Makes a record through NewRecord, which gives it the next RecordNo counting from 1, and fills
// the fields the listings look at: folders get size 0, files 100. It does not file the record
// under any key; callers do that with AddChild.
FoundFileRecord* Add(CFoundFileCatalog& cat, const std::string& name, bool dir, uint32_t own_id,
                     uint32_t content_ok = 1) {
  FoundFileRecord* r = cat.NewRecord();
  r->IsDirectory = dir ? 1 : 0;
  r->OwnId = own_id;
  r->ContentOk = content_ok;
  r->Size = dir ? 0 : 100;
  SetRecordName(r, name);
  return r;
}

std::vector<std::string> Names(const RecordList& list) {
  std::vector<std::string> names;
  for (const auto& r : list) names.emplace_back(RecordName(r));
  return names;
}

TEST(Catalog, RelationTextAndDirInfoBytes) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "Fast_0_20171231 9 5"), kOk);
  for (int i = 1; i <= 9; ++i) {
    Add(cat, "f" + std::to_string(i), i == 9, 100 + i);
  }
  // Key 5's children arrive in three calls, with another key filed in between, yet the relation
  // text lists them together as [1,2,7].
  cat.AddChild(5, 1, 101, nullptr);
  cat.AddChild(5, 2, 102, nullptr);
  // RelationKey(1, 14) is written as 4294967310, that is 1 × 2^32 + 14; it sorts after key 5 in
  // the text.
  cat.AddChild(RelationKey(1, 14), 9, 14, "Photos");
  cat.AddChild(5, 7, 107, nullptr);
  ASSERT_EQ(cat.Flush(), kOk);
  auto base = tmp / "Fast_0_20171231 9 5";
  EXPECT_EQ(FileText(base.string() + "_Relation"), " | 5 - [1,2,7] | 4294967310 - [9]");
  auto dirinfo = ReadFileBytes(base.string() + "_DirInfo");
  // Only the AddChild call that passed a name adds a folder entry, so the folder file holds
  // exactly one entry: the id 14 at byte 0, the record number 9 at byte 4, and the name from byte
  // 8.
  ASSERT_EQ(dirinfo.size(), kDirInfoSize);
  EXPECT_EQ(dirinfo[0], 14);
  EXPECT_EQ(dirinfo[4], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dirinfo.data() + 8)), "Photos");
  EXPECT_EQ(ReadFileBytes(base).size(), 9 * kRecordSize);
}

// The 201st NewRecord first writes the 200 buffered records. 69200 bytes is 200 × 346, so
// kRecordSize is 346, and the new record stays in the buffer until Flush.
TEST(Catalog, BufferHolds200RecordsAndWritesThemOnThe201st) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  for (int i = 0; i < 200; ++i) Add(cat, "x", false, 1);
  EXPECT_EQ(ReadFileBytes(tmp / "c").size(), 0u);
  FoundFileRecord* r = Add(cat, "y", false, 2);
  EXPECT_EQ(+r->RecordNo, 201u);
  EXPECT_EQ(ReadFileBytes(tmp / "c").size(), 69200u);
  ASSERT_EQ(cat.Flush(), kOk);
  auto bytes = ReadFileBytes(tmp / "c");
  ASSERT_EQ(bytes.size(), 201 * kRecordSize);
  FoundFileRecord back;
  // Record n lies at offset (n − 1) × kRecordSize, so record 201 starts after 200 whole records.
  std::memcpy(&back, bytes.data() + 200 * kRecordSize, kRecordSize);
  EXPECT_EQ(+back.RecordNo, 201u);
  EXPECT_EQ(RecordName(back), "y");
}

// Flush writes only what changed since the last Flush. The files are overwritten with a single 'z'
// after the first Flush to detect any rewrite.
TEST(Catalog, FlushWithNothingNewWritesNothing) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  Add(cat, "a", true, 7);
  cat.AddChild(5, 1, 7, "a");
  ASSERT_EQ(cat.Flush(), kOk);
  // Replace the files' contents behind the catalogue's back: a second flush must not touch them.
  for (const char* suffix : {"", "_Relation", "_DirInfo"}) {
    testing::WriteFileBytes(tmp.path().string() + "/c" + suffix, {'z'});
  }
  ASSERT_EQ(cat.Flush(), kOk);
  EXPECT_EQ(FileText(tmp / "c_Relation"), "z");
  EXPECT_EQ(FileText(tmp / "c_DirInfo"), "z");
}

// Listings put files before folders, each group in name order that ignores case. Photos whose
// ContentOk is 0 are left out, and the extension's case does not matter. A broken .doc is still
// listed.
TEST(Catalog, ListingSortsAndHidesBrokenPhotos) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  struct {
    const char* name;
    bool dir;
    uint32_t ok;
  } items[] = {{"zeta", true, 1},         {"Beta.txt", false, 1}, {"alpha.TXT", false, 1},
               {"picture.JPG", false, 0}, {"Alpha", true, 1},     {"keep.jpg", false, 1},
               {"broken.doc", false, 0}};
  for (const auto& it : items) {
    FoundFileRecord* r = Add(cat, it.name, it.dir, 50, it.ok);
    cat.AddChild(5, r->RecordNo, 50, nullptr);
  }
  RecordList out;
  ASSERT_EQ(cat.ListUnder(5, &out), kOk);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"alpha.TXT", "Beta.txt", "broken.doc",
                                                  "keep.jpg", "Alpha", "zeta"}));
  RecordList top;
  // The top listing equals key 5's listing, since 5 is the only key filed.
  ASSERT_EQ(cat.ListUnder(0, &top), kOk);  // key 0: the smallest key
  EXPECT_EQ(top.size(), out.size());
  RecordList none;
  ASSERT_EQ(cat.ListUnder(RelationKey(3, 99), &none), kOk);
  EXPECT_TRUE(none.empty());
  // The unknown key asked for above does not add a key to the map.
  EXPECT_EQ(cat.relation_key_count(), 1u);
}

// The lists are matched against whole extensions. ".rm" is in both the audio and the video list.
// "bad.jpg" has ContentOk 0 and is left out. The folder is in no list, and a name without an
// extension counts as other.
TEST(Catalog, CollectByTypeFollowsTheListsByWholeExtensions) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  const char* names[] = {"song.rm", "a.jpg",    "bad.jpg", "noext",
                         "x.abc",   "memo.doc", "x.do",    "folder"};
  for (const char* n : names) {
    Add(cat, n, std::string(n) == "folder", 1, std::string(n) == "bad.jpg" ? 0 : 1);
  }
  struct Case {
    std::string types;
    std::vector<std::string> want;
  } cases[] = {
      {std::string(kAudioList), {"song.rm"}},
      {std::string(kVideoList), {"song.rm"}},
      {std::string(kPhotoList), {"a.jpg"}},
      // ".do" is no ".doc": it is one of the other files.
      {std::string(kOfficeList), {"memo.doc"}},
      {".other", {"noext", "x.abc", "x.do"}},
  };
  for (const auto& c : cases) {
    RecordList out;
    EXPECT_EQ(cat.CollectByType(c.types, &out), 1);
    EXPECT_EQ(Names(out), c.want) << c.types;
  }
}

// Once the record file has reached kOtherLimitBytes, ".other" yields nothing, while typed patterns
// in the same request still match the new records.
TEST(Catalog, OtherStopsAt128MiBOfRecords) {
  TempDir tmp;
  {
    // A record file of exactly 128 MiB rounded up to whole records, made sparse.
    std::filesystem::path p = tmp / "big";
    // Rounding up makes the file at least the limit long: ceil(limit / kRecordSize) records.
    uint64_t records = (kOtherLimitBytes + kRecordSize - 1) / kRecordSize;
    // WriteFileBytes creates the empty file, and the comma operator then hands p to resize_file,
    // which extends the file without writing data.
    std::filesystem::resize_file(
        (testing::WriteFileBytes(p, {}), p), records * kRecordSize);
  }
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "big"), kOk);
  Add(cat, "x.abc", false, 1);
  Add(cat, "y.jpg", false, 1);
  RecordList out;
  EXPECT_EQ(cat.CollectByType(".other|*.jpg", &out), 1);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"y.jpg"}));
}

// Reopening rebuilds the relation map and the folder names from the files, and it ignores a
// partial record and a partial folder entry at the end.
TEST(Catalog, ReopeningRestoresMapsAndAppendsAfterExistingRecords) {
  TempDir tmp;
  {
    CFoundFileCatalog cat;
    ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
    Add(cat, "A", true, 20);
    cat.AddChild(5, 1, 20, "A");
    Add(cat, "B", true, 21);
    cat.AddChild(RelationKey(1, 20), 2, 21, "B");
    Add(cat, "f.txt", false, 30);
    cat.AddChild(RelationKey(2, 21), 3, 30, nullptr);
    cat.CloseCatalog();
  }
  // A write cut short leaves half a record at the end.
  auto bytes = ReadFileBytes(tmp / "c");
  bytes.resize(bytes.size() + 100, 0xEE);
  testing::WriteFileBytes(tmp / "c", bytes);
  // And the folder list ends in the middle of an entry.
  auto dirs = ReadFileBytes(tmp / "c_DirInfo");
  dirs.resize(dirs.size() + 10, 1);
  testing::WriteFileBytes(tmp / "c_DirInfo", dirs);

  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  // GetRecordCount is 0 after the reopen, although records 1 to 3 are still readable from the
  // file.
  EXPECT_EQ(cat.GetRecordCount(), 0u);
  // The three keys are 5, RelationKey(1, 20) and RelationKey(2, 21).
  EXPECT_EQ(cat.relation_key_count(), 3u);
  FoundFileRecord f;
  ASSERT_EQ(cat.ReadRecord(3, &f), kOk);
  // The path is built from the folder entries for A and B read back from the folder file. It ends
  // in '/' and leaves out the file's own name.
  EXPECT_EQ(cat.FullPath(f), "A/B/");
  uint32_t count = 0;
  ASSERT_EQ(cat.CountUnder(5, &count), kOk);
  EXPECT_EQ(count, 1u);
  FoundFileRecord* more = Add(cat, "g.txt", false, 31);
  // The new record is numbered after the three whole records, and the 100 trailing bytes do not
  // count as a fourth.
  EXPECT_EQ(+more->RecordNo, 4u);
  cat.AddChild(RelationKey(2, 21), 4, 31, nullptr);
  ASSERT_EQ(cat.Flush(), kOk);
  FoundFileRecord g;
  ASSERT_EQ(cat.ReadRecord(4, &g), kOk);
  EXPECT_EQ(RecordName(g), "g.txt");
  EXPECT_EQ(cat.FullPath(g), "A/B/");
}

// The rewritten relation file names record 4294967295 (the largest uint32) and record 7, neither
// of which exists. Listing skips them and still returns the one real record.
TEST(Catalog, ARelationFileNamingRecordsThatDoNotExistIsReadSafely) {
  TempDir tmp;
  {
    CFoundFileCatalog cat;
    ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
    Add(cat, "a.txt", false, 1);
    cat.AddChild(5, 1, 1, nullptr);
  }
  testing::WriteFileBytes(tmp / "c_Relation",
                          {' ', '|', ' ', '5', ' ', '-', ' ', '[', '1', ',', '4', '2', '9', '4',
                           '9', '6', '7', '2', '9', '5', ',', '7', ']'});
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  RecordList out;
  EXPECT_EQ(cat.ListUnder(5, &out), kOk);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.txt"}));
}

// BuildPathChain walks upwards from a record's key through the folders' keys. It stops on reaching
// a folder it has already visited, and it fails if a parent folder is unknown.
TEST(Catalog, PathChainsEndAtLoopsAndMissingFolders) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  // The records get numbers 1 to 5 in the order of the Add calls below: A, B, C, f, orphan.
  // ReadRecord reads them from the buffer without a Flush.
  cat.AddChild(1, 999, 0, nullptr);  // the smallest key: the top level
  // Three folders whose parents form a ring: A under C, B under A, C under B.
  Add(cat, "A", true, 10);
  Add(cat, "B", true, 11);
  Add(cat, "C", true, 12);
  cat.AddChild(RelationKey(3, 12), 1, 10, "A");
  cat.AddChild(RelationKey(1, 10), 2, 11, "B");
  cat.AddChild(RelationKey(2, 11), 3, 12, "C");
  Add(cat, "f", false, 40);
  cat.AddChild(RelationKey(3, 12), 4, 40, nullptr);
  FoundFileRecord f;
  ASSERT_EQ(cat.ReadRecord(4, &f), kOk);
  RecordList chain;
  EXPECT_EQ(cat.BuildPathChain(f, &chain), kOk);
  // f is filed under C. The walk goes C, then B, then A, and stops because A's parent is C again.
  EXPECT_EQ(Names(chain), (std::vector<std::string>{"C", "B", "A"}));
  // A parent folder that is nowhere to be found: 87, with the chain so far.
  Add(cat, "orphan", false, 41);
  cat.AddChild(RelationKey(1, 777), 5, 41, nullptr);
  FoundFileRecord o;
  ASSERT_EQ(cat.ReadRecord(5, &o), kOk);
  chain.clear();
  // No folder with id 777 exists, so the walk fails at once and leaves the chain empty.
  EXPECT_EQ(cat.BuildPathChain(o, &chain), kErrInvalidParameter);
  EXPECT_TRUE(chain.empty());
}

// With the file size limit at 100000 bytes, the first 200 records (69200 bytes) fit. The second
// buffer would bring the file to 400 × 346 = 138400 bytes.
TEST(Catalog, WriteFailuresAreReportedByFlush) {
  TempDir tmp;
  CFoundFileCatalog cat;
  ASSERT_EQ(cat.OpenCatalogIn(tmp.path(), "c"), kOk);
  // Files may not grow past 100 KB: the second buffer of 200 records cannot be written.
  struct rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // SIGXFSZ is ignored so that the oversized write fails with an error instead of ending the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {100000, old_limit.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  for (int i = 0; i < 450; ++i) Add(cat, "x", false, 1);
  int rc = cat.Flush();
  // The limit and the handler are restored before any assertion, so later writes in this process
  // are not affected.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, kErrFileTooLarge);
  // Records after the failed buffer keep their numbers and places.
  FoundFileRecord r;
  ASSERT_EQ(cat.ReadRecord(1, &r), kOk);
  EXPECT_EQ(+r.RecordNo, 1u);
  // Record 401 comes after the buffer that failed to write, and reading it returns an error.
  EXPECT_NE(cat.ReadRecord(401, &r), kOk);
}

}  // namespace
}  // namespace korvalin::core

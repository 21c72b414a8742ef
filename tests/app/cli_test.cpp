// The command line from the outside: the built program run on fixture images, checking what it
// prints, its exit status and the files it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::EnsureFixture;
using testing::ReadFileBytes;
using testing::RunKorvalin;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Runs cli_images.sh when needed and returns the folder it fills. The FAT, duplicate-name and
// partitioned images and their _orig trees are all looked up there.
std::filesystem::path Fixtures() { return EnsureFixture("cli_images.sh", "cli_disk.img"); }

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Fixtures();
    // env_ is put before every command so that scans saved under XDG_DATA_HOME land in this test's
    // own temp folder.
    fat_ = (dir_ / "cli_fat.img").string();
    // Saved scans go to a folder of the test's own.
    env_ = "XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " ";
  }
  // The line goes through a shell, so arguments must arrive already quoted, or deliberately
  // unquoted as multi-word operands are.
  testing::CommandResult Run(const std::string& args) {
    return RunShell(env_ + ShellQuote(KV_BINARY) + " " + args);
  }
  std::filesystem::path dir_;
  std::string fat_;
  TempDir tmp_;
  std::string env_;
};

// One JSON object per output line. nlohmann::json::parse throws on a line that is not JSON, which
// fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Regular files only, as paths relative to root, sorted by the set; empty folders do not show.
std::set<std::string> FilesUnder(const std::filesystem::path& root) {
  std::set<std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.insert(e.path().lexically_relative(root).string());
  }
  return files;
}

TEST_F(CliTest, ScanPrintsTheFoundTreeAndASummary) {
  auto r = Run("scan -q " + ShellQuote(fat_));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The tree output indents two spaces per level, so these fragments pin both the nesting and the
  // size column.
  EXPECT_NE(r.out.find("\n  Docs/\n    "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    budget plan.xls  8.79 KB  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    2019/\n      beach day.jpg  "), std::string::npos);
  EXPECT_EQ(r.out.find("in use.txt"), std::string::npos) << "files in use are not deleted";
  EXPECT_NE(r.out.find(" files ("), std::string::npos);
}

TEST_F(CliTest, JsonLinesCarryExactlyTheDocumentedKeys) {
  auto r = Run("scan -q --json " + ShellQuote(fat_));
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = JsonLines(r.out);
  ASSERT_FALSE(lines.empty());
  const std::set<std::string> keys = {
      "name",      "path",     "is_dir",    "size",     "engine",        "content_ok",
      "in_current_fs", "maybe_incomplete", "damaged", "joined_by", "created", "modified",
      "accessed",  "record_no", "own_id",   "meta_lba", "partition_lba", "category"};
  bool saw_beach = false;
  for (const auto& j : lines) {
    std::set<std::string> got;
    for (auto it = j.begin(); it != j.end(); ++it) got.insert(it.key());
    // Each line must have exactly this key set: one missing key or one extra key fails.
    EXPECT_EQ(got, keys);
    if (j["name"] == "beach day.jpg") {
      saw_beach = true;
      EXPECT_EQ(j["path"], "Photos/2019");
      EXPECT_EQ(j["size"], std::filesystem::file_size(dir_ / "cli_fat_orig" / "Photos" / "2019" /
                                                      "beach day.jpg"));
      // engine 1 is the FAT engine; the partitioned test below gives 0 for NTFS.
      EXPECT_EQ(j["engine"], 1);
      EXPECT_EQ(j["category"], "photo");
      EXPECT_EQ(j["is_dir"], false);
      EXPECT_EQ(j["partition_lba"], 0);
      EXPECT_TRUE(j["modified"].is_string());
      EXPECT_EQ(j["modified"].get<std::string>().back(), 'Z');
    }
    if (j["name"] == "budget plan.xls") {
      EXPECT_EQ(j["category"], "document");
    }
  }
  EXPECT_TRUE(saw_beach);
}

TEST_F(CliTest, CategoryLayoutSortsAndNumbersTakenNames) {
  auto out = tmp_ / "out";
  auto r = Run("recover -q --to " + ShellQuote(out.string()) + " " + ShellQuote(fat_));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto files = FilesUnder(out);
  EXPECT_TRUE(files.count("photo/beach day.jpg")) << r.out;
  EXPECT_TRUE(files.count("document/budget plan.xls"));
  // Two deleted notes.txt (their first letter lost with the short name): one gets "(1)".
  EXPECT_TRUE(files.count("document/!otes.txt"));
  EXPECT_TRUE(files.count("document/!otes(1).txt"));
  EXPECT_EQ(ReadFileBytes(out / "photo" / "beach day.jpg"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Photos" / "2019" / "beach day.jpg"));
  EXPECT_EQ(ReadFileBytes(out / "document" / "budget plan.xls"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Docs" / "budget plan.xls"));
  EXPECT_NE(r.out.find("; 0 failed"), std::string::npos) << r.out;

  // A second run into the same folder copies nothing again that is there whole; a file of
  // the user's under a found file's name is never taken for it, nor written over.
  const auto before = FilesUnder(out);
  // The second run finds beach day.jpg changed and !otes(1).txt gone. It writes the found photo as
  // beach day(1).jpg and copies the note again (2 files), and the before.size() - 2 others count
  // as already there.
  const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
  testing::WriteFileBytes(out / "photo" / "beach day.jpg", mine);
  std::filesystem::remove(out / "document" / "!otes(1).txt");
  r = Run("recover -q --to " + ShellQuote(out.string()) + " " + ShellQuote(fat_));
  ASSERT_EQ(r.status, 0) << r.err;
  auto expected = before;
  expected.insert("photo/beach day(1).jpg");
  EXPECT_EQ(FilesUnder(out), expected) << r.out;
  EXPECT_EQ(ReadFileBytes(out / "photo" / "beach day.jpg"), mine);
  EXPECT_EQ(ReadFileBytes(out / "photo" / "beach day(1).jpg"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Photos" / "2019" / "beach day.jpg"));
  EXPECT_NE(r.out.find("Recovered 2 files "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::to_string(before.size() - 2) + " files already there whole"),
            std::string::npos)
      << r.out;
}

TEST_F(CliTest, TreeLayoutRecreatesTheFolders) {
  auto out = tmp_ / "tree";
  auto r = Run("recover -q --layout tree --to " + ShellQuote(out.string()) + " " +
               ShellQuote(fat_));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(ReadFileBytes(out / "Photos" / "2019" / "beach day.jpg"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Photos" / "2019" / "beach day.jpg"));
  EXPECT_EQ(ReadFileBytes(out / "Docs" / "budget plan.xls"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Docs" / "budget plan.xls"));
  // The tree layout keeps the name the scan found, so sky.jpg comes back as !ky.jpg.
  EXPECT_EQ(ReadFileBytes(out / "Pics" / "!ky.jpg"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Pics" / "sky.jpg"));
}

TEST_F(CliTest, TypesAndPathOperandsRestrictTheCopy) {
  // Operands are added to the command unquoted, so a name with a blank carries its own single
  // quotes. --types filters by category and a PATH operand by found file or folder, and the two
  // combine.
  struct Case {
    std::string options;
    std::string operands;
    std::set<std::string> want;
  } cases[] = {
      {"--types photo", "", {"photo/beach day.jpg", "photo/!ky.jpg"}},
      {"--types document,other", "Docs", {"document/budget plan.xls", "document/!otes.txt"}},
      {"--layout tree", "Photos/2019/", {"Photos/2019/beach day.jpg"}},
      {"--layout tree --types photo", "", {"Photos/2019/beach day.jpg", "Pics/!ky.jpg"}},
      {"", "'Docs/budget plan.xls' Pics", {"document/budget plan.xls", "photo/!ky.jpg"}},
      {"--layout tree", "Old", {"Old/archive one.zip", "Old/!ong.mp3"}},
  };
  // Each case writes into its own folder (o0, o1, ...), so one case's files never count for
  // another.
  int n = 0;
  for (const auto& c : cases) {
    auto out = tmp_ / ("o" + std::to_string(n++));
    auto r = Run("recover -q " + c.options + " --to " + ShellQuote(out.string()) + " " +
                 ShellQuote(fat_) + " " + c.operands);
    EXPECT_EQ(r.status, 0) << c.options << r.err;
    EXPECT_EQ(FilesUnder(out), c.want) << c.options;
  }
  // A PATH that matches nothing fails with status 1 and names that path.
  auto r = Run("recover -q --to " + ShellQuote((tmp_ / "x").string()) + " " + ShellQuote(fat_) +
               " No/Such/Thing");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No/Such/Thing: no such found file or folder"), std::string::npos);
}

TEST_F(CliTest, PartitionedDiskIsScannedPartitionByPartition) {
  auto disk = (dir_ / "cli_disk.img").string();
  auto r = Run("scan -q --json " + ShellQuote(disk));
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, nlohmann::json> by_name;
  for (auto& j : JsonLines(r.out)) by_name[j["name"]] = j;
  ASSERT_TRUE(by_name.count("ntfs file.bin")) << r.out;
  ASSERT_TRUE(by_name.count("fat file.bin")) << r.out;
  EXPECT_EQ(by_name["ntfs file.bin"]["engine"], 0);
  // partition_lba is the sector where each partition starts: 2048 for the NTFS one, 36864 for the
  // FAT one.
  EXPECT_EQ(by_name["ntfs file.bin"]["partition_lba"], 2048);
  EXPECT_EQ(by_name["fat file.bin"]["engine"], 1);
  EXPECT_EQ(by_name["fat file.bin"]["partition_lba"], 36864);

  auto out = tmp_ / "disk";
  // The tree layout puts each partition's files under "partition N".
  r = Run("recover -q --layout tree --to " + ShellQuote(out.string()) + " " + ShellQuote(disk));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(ReadFileBytes(out / "partition 1" / "ntfs file.bin"),
            ReadFileBytes(dir_ / "cli_disk_orig" / "ntfs file.bin"));
  EXPECT_EQ(ReadFileBytes(out / "partition 2" / "fat file.bin"),
            ReadFileBytes(dir_ / "cli_disk_orig" / "fat file.bin"));
}

TEST_F(CliTest, DestinationOnTheSourceIsRefusedUnlessForced) {
  // An NTFS image mounted through FUSE, as NTFS is mounted on Linux, and a destination inside.
  auto image = tmp_ / "vol.img";
  auto mnt = tmp_ / "mnt";
  std::filesystem::create_directories(mnt);
  // A 16 MiB image is quick-formatted with mkntfs and mounted with ntfs-3g. If any step fails (no
  // tools, no FUSE, no rights), the test is skipped.
  auto made = RunShell("truncate -s 16M " + ShellQuote(image.string()) + " && mkntfs -F -Q -q " +
                       ShellQuote(image.string()) + " && ntfs-3g " +
                       ShellQuote(image.string()) + " " + ShellQuote(mnt.string()));
  if (made.status != 0) GTEST_SKIP() << "cannot mount through FUSE here: " << made.err;
  auto r = Run("recover -q --to " + ShellQuote((mnt / "out").string()) + " " +
               ShellQuote(image.string()));
  auto forced = Run("recover -q --force --to " + ShellQuote((mnt / "out").string()) + " " +
                    ShellQuote(image.string()));
  // Both runs happen while mounted: the same command is refused without --force and succeeds with
  // it.
  RunShell("umount " + ShellQuote(mnt.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the destination lies on"), std::string::npos) << r.err;
  EXPECT_EQ(forced.status, 0) << forced.err;
}

// `scan --paths` prints the paths cat and recover take: every file it names comes out of cat,
// and with several partitions the paths begin with recover's partition folders.
TEST_F(CliTest, ScanPathsAreThePathsCatAndRecoverTake) {
  auto paths = Run("scan -q --paths " + ShellQuote(fat_));
  ASSERT_EQ(paths.status, 0) << paths.err;
  std::istringstream in(paths.out);
  size_t files = 0;
  for (std::string line; std::getline(in, line);) {
    // Folders end in '/' and are skipped, so only files are handed to cat.
    if (line.empty() || line.back() == '/') continue;
    auto cat = Run("cat -q " + ShellQuote(fat_) + " " + ShellQuote(line));
    EXPECT_EQ(cat.status, 0) << line << cat.err;
    ++files;
  }
  // The FAT fixture holds eight found files, so the loop must have run cat eight times.
  EXPECT_EQ(files, 8u) << paths.out;
  const std::string disk = (dir_ / "cli_disk.img").string();
  auto both = Run("scan -q --paths " + ShellQuote(disk));
  // With two partitions, each path starts with the partition folder that recover's tree layout
  // makes.
  EXPECT_EQ(both.out, "partition 1/ntfs file.bin\npartition 2/fat file.bin\n");
}

// Status 2 marks a command line that cannot be understood, and 1 a well-formed command that fails
// on what it meets.
TEST_F(CliTest, ExitStatusesAndMessages) {
  const std::filesystem::path file = tmp_ / "a file";
  testing::WriteFileBytes(file, {'x'});
  const std::filesystem::path fifo = tmp_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string disk = (dir_ / "cli_disk.img").string();
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"scan", 2, "SOURCE is required"},
      {"scan --bogus " + ShellQuote(fat_), 2, ""},
      {"scan --mode sideways " + ShellQuote(fat_), 2, ""},
      {"scan --types photo,pictures " + ShellQuote(fat_), 2, "unknown type 'pictures'"},
      {"recover " + ShellQuote(fat_), 2, "--to is required"},
      {"scan /no/such.img", 1, "/no/such.img: no such file or device"},
      {"scan " + ShellQuote((dir_ / "cli_fat_orig").string()), 1, "is a folder"},
      {"recover --to /proc/nope " + ShellQuote(fat_), 1, "cannot create the destination"},
      // What a careful user meets: each mistake named for what it is.
      {"recover --to " + ShellQuote(file.string()) + " " + ShellQuote(fat_), 1,
       "is a file, not a folder"},
      {"recover --to '' " + ShellQuote(fat_), 2, "the destination folder must be named"},
      {"recover --to " + ShellQuote((tmp_ / "out" / "nx").string()) + " /nonexistent.img", 1,
       "/nonexistent.img: no such file or device"},
      {"cat /nonexistent.img x", 1, "/nonexistent.img: no such file or device\n"},
      {"scan " + ShellQuote(fifo.string()), 1, "is neither an image file nor a block device"},
      {"image --count 0 " + ShellQuote(fat_) + " " + ShellQuote((tmp_ / "c.img").string()), 2,
       "--count: must be a number of sectors, 1 or more"},
      {"image --start -5 --count 1 " + ShellQuote(fat_) + " " +
           ShellQuote((tmp_ / "c.img").string()),
       2, "--start: must be a sector number, 0 or more"},
      {"image " + ShellQuote(fat_) + " " + ShellQuote(file.string()), 1,
       "exists already (--overwrite replaces it)"},
      {"scan " + ShellQuote(disk + "#3"), 1, "its partition table has no partition 3"},
      {"recover --types video --to " + ShellQuote((tmp_ / "v").string()) + " " +
           ShellQuote(disk) + " 'partition 2'",
       1, "partition 2: holds no file of the chosen types (video)"},
      {"recover --to " + ShellQuote((tmp_ / "n").string()) + " " + ShellQuote(fat_) + " Nowhere",
       1, "Nowhere: no such found file or folder"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // An empty expected message matches any stderr, since find of an empty string returns 0, so
    // those cases check only the status.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
  }
  // A source that cannot be used leaves no destination behind, and is named once.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "out"));
  // cat reports the missing source on exactly one line of stderr.
  auto cat = Run("cat /nonexistent.img x");
  EXPECT_EQ(std::count(cat.err.begin(), cat.err.end(), '\n'), 1) << cat.err;
  // The summary counts one file as one.
  auto one = Run("recover -q --to " + ShellQuote((tmp_ / "one").string()) + " " +
                 ShellQuote(fat_) + " !eadme");
  // "!eadme" names a single found file, so the summary must use the singular.
  EXPECT_NE(one.out.find("Recovered 1 file ("), std::string::npos) << one.out;
  // A partition of a whole-disk image, by the name scan gives it, and a folder of the tree
  // layout's partition folders as a PATH.
  auto part = Run("scan -q " + ShellQuote(disk + "#2"));
  // "#2" after the image path picks the second partition alone, so the NTFS file of partition 1 is
  // absent.
  EXPECT_EQ(part.status, 0) << part.err;
  EXPECT_NE(part.out.find("fat file.bin"), std::string::npos) << part.out;
  EXPECT_EQ(part.out.find("ntfs file.bin"), std::string::npos) << part.out;
  // A PATH may start with a tree-layout partition folder; then only that partition's folder is
  // created.
  auto tree = Run("recover -q --layout tree --to " + ShellQuote((tmp_ / "t").string()) + " " +
                  ShellQuote(disk) + " 'partition 2/fat file.bin'");
  EXPECT_EQ(tree.status, 0) << tree.err;
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "t" / "partition 2" / "fat file.bin"));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "t" / "partition 1"));
  // No file system the quick engines know: a clear line and status 1.
  auto blank = tmp_ / "blank.img";
  // One MiB of zeros holds no file system for either engine.
  testing::WriteFileBytes(blank, std::vector<uint8_t>(1 << 20, 0));
  auto r = Run("scan " + ShellQuote(blank.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no NTFS or FAT file system found"), std::string::npos) << r.err;
}

TEST_F(CliTest, AFileTheDestinationCannotTakeFailsAndTheOthersAreStillCopied) {
  // No file may grow past 6 KiB (bash counts in KiB; the scan's own catalogue stays below).
  auto out = tmp_ / "small";
  // ulimit -f 6 caps each file the shell's children write at 6144 bytes. budget plan.xls (8.79 KB
  // in the scan output) cannot fit, while the smaller files can.
  auto r = RunShell("bash -c " + ShellQuote("ulimit -f 6 && " + env_ + ShellQuote(KV_BINARY) +
                                            " recover -q --to " + ShellQuote(out.string()) +
                                            " " + ShellQuote(fat_)));
  // One failed file makes the whole run exit with 1, and the failure is named on both stdout and
  // stderr.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("failed: " + (out / "document" / "budget plan.xls").string() +
                       ": the file is too large for the destination"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("budget plan.xls: the file is too large"), std::string::npos) << r.err;
  // The small ones are whole.
  EXPECT_EQ(ReadFileBytes(out / "photo" / "!ky.jpg"),
            ReadFileBytes(dir_ / "cli_fat_orig" / "Pics" / "sky.jpg"));
  EXPECT_EQ(ReadFileBytes(out / "other" / "!eadme"), ReadFileBytes(dir_ / "cli_fat_orig" / "readme"));
}

TEST_F(CliTest, FoundEntriesOfTheSameNameNeverShareADestination) {
  // Deletion took the first letters: two files "!FILE.TXT" and two folders "!FOLD".
  auto image = (dir_ / "cli_dups.img").string();
  // Both layouts must spread the four same-named found files over four different destinations.
  for (const char* layout : {"tree", "category"}) {
    auto out = tmp_ / layout;
    auto r = Run(std::string("recover -q --layout ") + layout + " --to " +
                 ShellQuote(out.string()) + " " + ShellQuote(image));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Recovered 4 files"), std::string::npos) << r.out;
    // A multiset of contents, two copies of each text, shows that none of the four writes replaced
    // another.
    std::multiset<std::string> contents;
    for (const auto& f : FilesUnder(out)) {
      auto bytes = ReadFileBytes(out / f);
      contents.insert(std::string(bytes.begin(), bytes.end()));
    }
    EXPECT_EQ(contents, (std::multiset<std::string>{"first\n", "first\n", "second file\n",
                                                    "second file\n"}))
        << layout;
  }
  EXPECT_EQ(FilesUnder(tmp_ / "tree").size(), 4u);
  // In the tree layout, the second !FOLD folder gets "(1)".
  EXPECT_TRUE(std::filesystem::exists(tmp_ / "tree" / "!FOLD(1)"));
}

TEST_F(CliTest, SourceIsNeverWritten) {
  // The image is read whole before and after a recover and a scan; their statuses are not checked,
  // only that the bytes stay the same.
  auto before = ReadFileBytes(fat_);
  auto out = tmp_ / "o";
  Run("recover -q --layout tree --to " + ShellQuote(out.string()) + " " + ShellQuote(fat_));
  Run("scan -q --json " + ShellQuote(fat_));
  EXPECT_EQ(ReadFileBytes(fat_), before);
}

}  // namespace
}  // namespace korvalin

// The source is only ever read. Every command runs under strace, with the source given through a
// symbolic link (to an image file, and to a loop device where one can be made), and every call
// that could write (an open for writing or creating, mkdir, rename, unlink, truncate) is checked
// to fall inside the places the command may write: the destination and the program's own
// folders. An attempt counts, whether it succeeded or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

class ReadOnlySources : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunShell("strace -qq -o /dev/null true").status != 0) {
      GTEST_SKIP() << "strace is missing or may not trace here";
    }
    fixtures_ = testing::EnsureFixture("cli_images.sh", "cli_disk.img");
    for (const char* d : {"src", "out", "data", "config", "cache", "tmp", "trace"}) {
      fs::create_directories(tmp_ / d);
    }
  }

  // Runs korvalin with `args` under strace and returns what the write check printed; empty when
  // every write fell where it may and `source` was seen opened. `forbid` names the source's own
  // paths besides.
  std::string Traced(const std::string& args, const fs::path& source,
                     const std::vector<std::string>& forbid) {
    const std::string prefix = (tmp_ / "trace" / std::to_string(++runs_)).string();
    const auto q = [&](const char* d) { return ShellQuote((tmp_ / d).string()); };
    auto run = RunShell("cd " + q("out") + " && HOME=" + q("data") + " XDG_DATA_HOME=" + q("data") +
                        " XDG_CONFIG_HOME=" + q("config") + " XDG_CACHE_HOME=" + q("cache") +
                        " TMPDIR=" + q("tmp") + " XDG_RUNTIME_DIR=" + q("tmp") +
                        // LeakSanitizer cannot run under ptrace (a sanitized build).
                        " ASAN_OPTIONS=detect_leaks=0 strace -ff -y -qq -e trace=open,openat,openat2,creat,truncate,mkdir,"
                        "mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,"
                        "unlinkat,rmdir -o " +
                        ShellQuote(prefix) + " " + ShellQuote(KV_BINARY) + " " + args +
                        " >/dev/null");
    EXPECT_NE(run.status, 2) << args << "\n" << run.err;
    std::string check = "python3 " +
                        ShellQuote(fs::path(KV_SOURCE_DIR) / "tests/support/check_writes.py") +
                        " " + ShellQuote(prefix) + " --read " + ShellQuote(source.string());
    for (const char* d : {"out", "data", "config", "cache", "tmp"}) check += " --allow " + q(d);
    for (const std::string& f : forbid) check += " --forbid " + ShellQuote(f);
    auto result = RunShell(check);
    return result.status == 0 ? std::string() : result.out + result.err;
  }

  // The commands that read a source, each with the source `src`.
  std::vector<std::string> Commands(const std::string& src) {
    const auto to = [&](const char* d) { return ShellQuote((tmp_ / "out" / d).string()); };
    return {
        "scan -q " + src,
        "scan -q --mode formatted --fresh " + src,
        "scan -q --mode deep --fresh --json " + src,
        "recover -q --to " + to("quick") + " " + src,
        "recover -q --mode deep --layout tree --to " + to("deep") + " " + src,
        "recover -q --mode formatted --to " + to("formatted") + " " + src,
        "image -q " + src + " " + to("copy.img"),
    };
  }

  TempDir tmp_;
  fs::path fixtures_;
  int runs_ = 0;
};

TEST_F(ReadOnlySources, ALinkToAnImageIsOnlyRead) {
  const fs::path link = tmp_ / "src" / "disk.img";
  fs::create_symlink(fixtures_ / "cli_disk.img", link);
  const fs::path fat_link = tmp_ / "src" / "fat.img";
  fs::create_symlink(fixtures_ / "cli_fat.img", fat_link);
  const std::vector<std::string> forbid = {(fixtures_ / "cli_disk.img").string(),
                                           (fixtures_ / "cli_fat.img").string(), link.string(),
                                           fat_link.string()};
  for (const std::string& c : Commands(ShellQuote(link.string()))) {
    EXPECT_EQ(Traced(c, link, forbid), "") << c;
  }
  const std::string cat = "cat -q " + ShellQuote(fat_link.string()) + " " +
                          ShellQuote("/Photos/2019/beach day.jpg");
  EXPECT_EQ(Traced(cat, fat_link, forbid), "") << cat;
}

TEST_F(ReadOnlySources, ALinkToADeviceIsOnlyRead) {
  testing::LoopDisk disk(fixtures_ / "cli_disk.img");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  const fs::path link = tmp_ / "src" / "disk";
  fs::create_symlink(disk.device(), link);
  const std::vector<std::string> forbid = {disk.device(), disk.device() + "p1",
                                           disk.device() + "p2", link.string()};
  for (const std::string& c : Commands(ShellQuote(link.string()))) {
    EXPECT_EQ(Traced(c, link, forbid), "") << c;
  }
  // A partition of it, by its own link.
  const fs::path part = tmp_ / "src" / "part";
  fs::create_symlink(disk.device() + "p1", part);
  const std::string recover = "recover -q --mode deep --to " +
                              ShellQuote((tmp_ / "out" / "part").string()) + " " +
                              ShellQuote(part.string());
  EXPECT_EQ(Traced(recover, part, forbid), "") << recover;
}

}  // namespace
}  // namespace korvalin

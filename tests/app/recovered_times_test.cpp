// A recovered file keeps the times the scan lists for it: its modification and access times are
// the found record's, on FAT and on NTFS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

// Formats a time in UTC in the form the JSON listing uses, which the comparisons below require; 0
// gives 1970-01-01T00:00:00Z, 20 characters, well inside the 32-byte buffer.
std::string IsoOf(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

TEST(RecoveredTimes, EqualTheListedTimes) {
  const std::pair<const char*, const char*> volumes[] = {{"cli_images.sh", "cli_fat.img"},
                                                         {"ntfs_deleted.sh", "ntfs_deleted.img"}};
  // Each volume gets its own temporary folder and its own saved-scan data, so one volume's run
  // cannot reach the other's.
  for (const auto& [script, name] : volumes) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const fs::path image = testing::EnsureFixture(script, name) / name;
    const std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp / "data").string()) + " ";
    auto scan = RunShell(env + ShellQuote(KV_BINARY) + " scan -q --json " +
                         ShellQuote(image.string()));
    ASSERT_EQ(scan.status, 0) << scan.err;
    auto rec = RunShell(env + ShellQuote(KV_BINARY) + " recover -q --layout tree --to " +
                        ShellQuote((tmp / "out").string()) + " " + ShellQuote(image.string()));
    ASSERT_EQ(rec.status, 0) << rec.out;
    size_t checked = 0;
    std::istringstream in(scan.out);
    // The JSON listing holds one object per line; folders and records without a modification time
    // have nothing to compare and are passed over.
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line);
      if (j["is_dir"].get<bool>() || j["modified"].is_null()) continue;
      const fs::path copy = tmp / "out" / j["path"].get<std::string>() / j["name"].get<std::string>();
      struct stat st {};
      if (::stat(copy.c_str(), &st) != 0) continue;  // a name taken twice went to "name(1)"
      EXPECT_EQ(IsoOf(st.st_mtime), j["modified"].get<std::string>()) << copy;
      if (!j["accessed"].is_null()) {
        EXPECT_EQ(IsoOf(st.st_atime), j["accessed"].get<std::string>()) << copy;
      }
      // Only copies actually found on disk count, and requiring more than five keeps the test from
      // passing when every lookup is skipped.
      ++checked;
    }
    EXPECT_GT(checked, 5u);
  }
}

}  // namespace
}  // namespace korvalin

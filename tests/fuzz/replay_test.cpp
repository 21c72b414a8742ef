// Every input kept under fuzz/regressions/<target>/ (findings of the fuzzers, fixed since, and
// inputs that once were slow) is run through its fuzz target: it must end, and the sanitizer
// build of the suite checks that it ends cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz_targets.h"
#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputEndsCleanly) {
  const fs::path root = fs::path(KV_SOURCE_DIR) / "fuzz" / "regressions";
  size_t inputs = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    const fuzz::Target target = fuzz::FindTarget(folder.path().filename().string());
    ASSERT_NE(target, nullptr) << "no fuzz target named " << folder.path().filename();
    for (const auto& input : fs::directory_iterator(folder.path())) {
      SCOPED_TRACE(input.path().string());
      const std::vector<uint8_t> bytes = testing::ReadFileBytes(input.path());
      EXPECT_EQ(target(bytes.data(), bytes.size()), 0);
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u);
}

}  // namespace
}  // namespace korvalin

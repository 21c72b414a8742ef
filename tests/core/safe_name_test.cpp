// Names of recovered files: a name taken many times, and the part and partial names a copy
// is written and kept under.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/safe_name.h"

namespace korvalin::core {
namespace {

// A camera writes DSC_0001.JPG on every card, and a flood of copies of one record gives one
// name thousands of times: each file asks about a name or two, not about every "(n)" before.
TEST(SafeName, ANameTakenManyTimesCostsNoMoreThanOnce) {
  constexpr int kFiles = 20000;
  TakenNames names;
  size_t asked = 0;
  std::set<std::string> given;
  for (int i = 0; i < kFiles; ++i) {
    const std::filesystem::path p = FreePath(
        "/dest/photo", "DSC_0001.JPG",
        [&](const std::filesystem::path& c) {
          ++asked;
          return names.placed.count(c.native()) != 0;
        },
        &names);
    names.placed.insert(p.native());
    given.insert(p.filename().string());
  }
  EXPECT_EQ(given.size(), size_t{kFiles});
  EXPECT_TRUE(given.count("DSC_0001.JPG"));
  EXPECT_TRUE(given.count("DSC_0001(19999).JPG"));
  EXPECT_LT(asked, size_t{3} * kFiles);
}

TEST(SafeName, PartAndPartialNames) {
  const std::string long_name = std::string(250, 'a') + ".jpg";
  struct Case {
    std::string found;
    std::string safe;     // SafeComponent
    std::string partial;  // PartialName of the safe name
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001.partial.JPG"},
      {"readme", "readme", "readme.partial"},
      {".profile", ".profile", ".profile.partial"},
      // No found name may end as a copy's part name does: a later run removes such files.
      {"x.korvalin-part", "x_korvalin-part", "x_korvalin-part.partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    EXPECT_EQ(SafeComponent(c.found), c.safe);
    EXPECT_EQ(PartialName(c.safe), c.partial);
    EXPECT_EQ(PartName(c.safe), c.safe + ".korvalin-part");
  }
  // Names at the longest a folder takes stay within it, their ends kept.
  EXPECT_LE(PartName(long_name).size(), kMaxComponentBytes);
  EXPECT_TRUE(PartName(long_name).ends_with(".korvalin-part"));
  EXPECT_LE(PartialName(long_name).size(), kMaxComponentBytes);
  EXPECT_TRUE(PartialName(long_name).ends_with(".partial.jpg"));
}

}  // namespace
}  // namespace korvalin::core

// The category lists match whole extensions: every extension of every list lands in the first
// list that holds it whole, never in a list that only holds a longer extension beginning with
// it (".avi" is no ".avif", ".fla" no ".flac", ".c" no ".cab").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/categories.h"

namespace korvalin::core {
namespace {

std::vector<std::string> Entries(std::string_view list) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos <= list.size();) {
    size_t bar = list.find('|', pos);
    if (bar == std::string_view::npos) bar = list.size();
    out.emplace_back(list.substr(pos + 2, bar - pos - 2));  // without "*."
    pos = bar + 1;
  }
  return out;
}

TEST(Categories, EveryExtensionOfEveryListLandsInItsOwnCategory) {
  struct List {
    std::string_view text;
    const char* category;
  };
  // CategoryOfName's order.
  const List lists[] = {{kPhotoList, "photo"},
                        {kAudioList, "audio"},
                        {kVideoList, "video"},
                        {kOfficeList, "document"},
                        {kArchiveList, "archive"}};
  size_t checked = 0;
  for (const List& list : lists) {
    for (const std::string& ext : Entries(list.text)) {
      SCOPED_TRACE(ext + " of " + list.category);
      // Its category is that of the first list holding it whole: its own, unless the lists
      // themselves name it twice (".rm" is audio and video).
      const char* expected = list.category;
      for (const List& other : lists) {
        if (ExtensionInList(ext, other.text)) {
          expected = other.category;
          break;
        }
      }
      EXPECT_STREQ(CategoryOfName("file." + ext), expected);
      std::string upper = ext;
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      EXPECT_STREQ(CategoryOfName("FILE." + upper), expected);
      for (const List& other : lists) {
        const bool whole = ("|" + std::string(other.text) + "|").find("|*." + ext + "|") !=
                           std::string::npos;
        EXPECT_EQ(ExtensionInList(ext, other.text), whole) << other.category;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 140u);
  EXPECT_STREQ(CategoryOfName("x.rm"), "audio");  // in both lists: the first wins
  EXPECT_STREQ(CategoryOfName("clip.AVI"), "video");
  EXPECT_STREQ(CategoryOfName("song.fla"), "video");
  EXPECT_STREQ(CategoryOfName("main.c"), "other");
  EXPECT_STREQ(CategoryOfName("noext"), "other");
  EXPECT_FALSE(ExtensionInList("other", AllTypesText()));
  EXPECT_FALSE(ExtensionInList("", kPhotoList));
}

// Everyday extensions land where a user looks for them: `--types video` brings back MPEG files.
TEST(Categories, EverydayExtensionsLandWhereUsersLook) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mpg", "video"},    {"clip.MPEG", "video"},   {"cam.m2ts", "video"},
      {"tv.ts", "video"},       {"clip.webm", "video"},   {"phone.heic", "photo"},
      {"pic.avif", "photo"},    {"pic.jfif", "photo"},    {"song.flac", "audio"},
      {"voice.opus", "audio"},  {"old.mp2", "audio"},     {"book.epub", "document"},
      {"sheet.xlsm", "document"}, {"form.dotx", "document"}, {"show.ppsx", "document"},
      {"data.csv", "document"}, {"backup.tgz", "archive"}, {"main.c", "other"},
  };
  for (const auto& [name, category] : cases) EXPECT_STREQ(CategoryOfName(name), category) << name;
}

}  // namespace
}  // namespace korvalin::core

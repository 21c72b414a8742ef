// Which short names number on from which, and how alike long names read: the folder rebuild
// joins a directory cluster to a folder on these.
#include "fat/name_sequence.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace korvalin::fat {
namespace {

std::array<uint8_t, 32> Entry(const char* name11) {
  std::array<uint8_t, 32> e{};
  std::memcpy(e.data(), name11, 11);
  e[11] = 0x20;
  return e;
}

TEST(NameSequence, ShortNamesThatNumberOn) {
  struct Case {
    const char* prev;
    const char* next;
    bool continues;
  };
  const Case cases[] = {
      {"Q2FILE~5BIN", "Q2FILE~6BIN", true},
      {"DOWNLO~9BIN", "DOWNL~10BIN", true},  // the base loses a letter as the number grows
      {"IMG_0012JPG", "IMG_0013JPG", true},  // a camera's count
      {"IMG_0099JPG", "IMG_0100JPG", true},
      {"\xE5MG_0012JPG", "IMG_0013JPG", true},  // deleted: its first letter is lost
      {"IMG_0012JPG", "IMG_0014JPG", false},    // a number skipped
      {"IMG_0012JPG", "IMG_0013MOV", false},    // another extension
      {"IMG_0012JPG", "DSC_0013JPG", false},    // another base
      {"IMG_012 JPG", "IMG_0013JPG", false},    // another width
      {"Q2FILE~5BIN", "Q2FILE~5BIN", false},
      {"Q2FILE~5BIN", "Q2FILE6 BIN", false},  // a tail and a count are not one sequence
      {"DOWNLO~9BIN", "DOWNLO10BIN", false},
      {"12345678BIN", "12345679BIN", false},  // no base at all
      {"README  TXT", "README  TXT", false},  // no number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameContinues(Entry(c.prev).data(), Entry(c.next).data()), c.continues)
        << c.prev << " then " << c.next;
  }
}

TEST(NameSequence, FamiliesAndDistances) {
  // "~N" tails of one base are one family as the base shortens; another base is another.
  EXPECT_EQ(NumberFamily(Entry("DOWNLO~9BIN").data()), NumberFamily(Entry("DOWNL~10BIN").data()));
  EXPECT_NE(NumberFamily(Entry("Q1FILE~5BIN").data()), NumberFamily(Entry("Q2FILE~5BIN").data()));
  EXPECT_EQ(NumberFamily(Entry("README  TXT").data()), "");

  EXPECT_EQ(NameDistance("Year 2016 file 0201.bin", "Year 2016 file 0182.bin"), 1);
  EXPECT_EQ(NameDistance("Year 2016 file 0201.bin", "Year 2017 file 0183.bin"), 2);
  EXPECT_EQ(NameDistance("Album one file 0229.bin", "Album two file 0211.bin"), -1);
  // One name may hold only another's first words.
  EXPECT_EQ(NameDistance("Album one file 0229 with a name long en",
                         "Album one file 0210 with a "
                         "name long enough.bin"),
            1);
  EXPECT_EQ(NameDistance("Album", "Album one file"), -1);  // too short to tell
}

}  // namespace
}  // namespace korvalin::fat

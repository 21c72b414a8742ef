#include "core/found_file_record.h"

#include <gtest/gtest.h>

namespace korvalin::core {
namespace {

TEST(FoundFileRecord, OffsetsAndKeys) {
  EXPECT_EQ(RecordOffset(1000), 345654u);
  EXPECT_EQ(RelationKey(1, 14), 4294967310u);
  EXPECT_EQ(RecordOffset(6206603), 6206602ull * 346);  // past the 32-bit limit
  EXPECT_GT(RecordOffset(6206603), 2147483647ull);
}

TEST(FoundFileRecord, NamesAreCutAtACharacterBoundary) {
  FoundFileRecord r{};
  std::string name(257, 'a');
  name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters: the second crosses 259 bytes
  SetRecordName(&r, name);
  EXPECT_EQ(RecordName(r).size(), 259u);
  EXPECT_EQ(RecordName(r).substr(257), "\xC3\xA9");
  std::string euro(256, 'b');
  euro += "\xE2\x82\xAC";  // 3 bytes ending at 259
  euro += "x";
  SetRecordName(&r, euro);
  EXPECT_EQ(RecordName(r).size(), 259u);
  std::string cut(258, 'c');
  cut += "\xE2\x82\xAC";  // would end at 261: dropped whole
  SetRecordName(&r, cut);
  EXPECT_EQ(RecordName(r), std::string(258, 'c'));
  EXPECT_EQ(NameExtension("a.b.JPG"), "JPG");
  EXPECT_EQ(NameExtension("noext"), "");
}

}  // namespace
}  // namespace korvalin::core

// Run-list decoding and record repair on hand-made bytes.
#include "ntfs/run_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"

namespace korvalin::ntfs {
namespace {

// A non-resident attribute whose run list is `runs`, padded to `length` bytes (at least what
// the header and the runs need).
std::vector<uint8_t> Attribute(const std::vector<uint8_t>& runs, size_t length = 0) {
  std::vector<uint8_t> a(std::max(length, kAttrNonResidentHeader + runs.size()));
  put_le32(a.data(), kAttrType, kAttrData);
  put_le32(a.data(), kAttrLength, static_cast<uint32_t>(a.size()));
  a[kAttrNonResident] = 1;
  put_le16(a.data(), kAttrRunListOffset, kAttrNonResidentHeader);
  std::copy(runs.begin(), runs.end(), a.begin() + kAttrNonResidentHeader);
  return a;
}

std::vector<DataRun> Decode(const std::vector<uint8_t>& a, size_t length) {
  AttributeView v;
  v.data = a.data();
  v.length = static_cast<uint32_t>(length);
  v.non_resident = true;
  std::vector<DataRun> runs;
  DecodeRunList(v, &runs);
  return runs;
}

TEST(RunList, DecodesOffsetsLengthsAndSparseRuns) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<DataRun> want;
  };
  const Case cases[] = {
      {"3-byte offset 0xFFFFFF is -1",
       {0x11, 4, 10, 0x31, 2, 0xFF, 0xFF, 0xFF, 0},
       {{10, 4, false}, {9, 2, false}}},
      {"0x000080 is -8388608",
       {0x41, 1, 0, 0, 0, 0x01, 0x31, 1, 0, 0, 0x80, 0},
       {{0x1000000, 1, false}, {0x1000000 - 8388608, 1, false}}},
      {"0xFF7F is +32767", {0x21, 1, 0xFF, 0x7F, 0}, {{32767, 1, false}}},
      {"a header with no offset field is a sparse run between two real ones",
       {0x11, 2, 100, 0x01, 48, 0x11, 2, 50, 0},
       {{100, 2, false}, {0, 48, true}, {150, 2, false}}},
      {"a field size above 8 ends the list", {0x11, 1, 5, 0x91, 1, 0}, {{5, 1, false}}},
      {"a run that would leave the cluster range below 0 ends the list",
       {0x11, 1, 5, 0x11, 1, 0xF0, 0},
       {{5, 1, false}}},
  };
  for (const Case& c : cases) {
    auto a = Attribute(c.bytes);
    auto got = Decode(a, a.size());
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lcn, c.want[i].lcn) << c.what << " run " << i;
      EXPECT_EQ(got[i].length, c.want[i].length) << c.what << " run " << i;
      EXPECT_EQ(got[i].sparse, c.want[i].sparse) << c.what << " run " << i;
    }
  }
}

TEST(RunList, LongListsDecodeWholeAndNeverLeaveTheAttribute) {
  // 200 runs of 5 bytes: an attribute of more than 1000 bytes, as a fragmented file has.
  std::vector<uint8_t> runs;
  for (int i = 0; i < 200; ++i) runs.insert(runs.end(), {0x31, 1, 4, 0, 0});
  auto a = Attribute(runs);
  EXPECT_EQ(Decode(a, a.size()).size(), 200u);
  // The same bytes with the attribute ending inside the 11th run: ten runs, nothing read past.
  EXPECT_EQ(Decode(a, kAttrNonResidentHeader + 10 * 5 + 3).size(), 10u);
  // A run-list offset beyond the attribute's end yields nothing.
  put_le16(a.data(), kAttrRunListOffset, 0xFFFF);
  EXPECT_TRUE(Decode(a, a.size()).empty());
}

TEST(MftRecord, FixupsRepairEachStrideAndRefuseABadArray) {
  for (size_t size : {size_t{1024}, size_t{4096}}) {
    std::vector<uint8_t> rec(size, 0xAB);
    put_le32(rec.data(), 0, kFileSignature);
    uint16_t strides = static_cast<uint16_t>(size / 512);
    put_le16(rec.data(), kRecUsaOffset, 0x30);
    put_le16(rec.data(), kRecUsaCount, strides + 1);
    put_le16(rec.data(), 0x30, 0x0007);  // the sequence number written into every tail
    for (uint16_t i = 1; i <= strides; ++i) {
      put_le16(rec.data(), 0x30 + 2 * i, static_cast<uint16_t>(0x1100 + i));
      put_le16(rec.data(), i * 512 - 2, 0x0007);
    }
    ASSERT_TRUE(ApplyFixups(rec.data(), rec.size())) << size;
    for (uint16_t i = 1; i <= strides; ++i) EXPECT_EQ(le16(rec.data(), i * 512 - 2), 0x1100 + i);

    auto bad = rec;
    put_le16(bad.data(), kRecUsaCount, strides + 2);  // more entries than strides
    EXPECT_FALSE(ApplyFixups(bad.data(), bad.size()));
    put_le16(bad.data(), kRecUsaCount, 3);
    put_le16(bad.data(), kRecUsaOffset, 0x1FC);  // the array would cover the first tail
    EXPECT_FALSE(ApplyFixups(bad.data(), bad.size()));
  }
}

}  // namespace
}  // namespace korvalin::ntfs

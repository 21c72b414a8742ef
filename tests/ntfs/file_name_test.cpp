// Reading a $FILE_NAME that was removed from an extension record, on hand-made records.
#include "ntfs/file_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"

namespace korvalin::ntfs {
namespace {

constexpr uint32_t kFirst = 0x38;  // first attribute offset, as ntfs-3g writes it

// A 1 KiB extension record (already repaired) as ntfs-3g leaves it when it removes the record's
// only attribute, a $FILE_NAME naming `name` in folder 4248 (sequence 1): the end marker over
// the first eight bytes of the old attribute, the rest of it in place.
std::vector<uint8_t> EmptiedRecord(const std::u16string& name) {
  std::vector<uint8_t> r(1024);
  put_le32(r.data(), 0, kFileSignature);
  put_le16(r.data(), kRecFirstAttribute, kFirst);
  put_le32(r.data(), kRecBytesInUse, kFirst + 8);
  put_le64(r.data(), kRecBaseReference, (uint64_t{1} << kReferenceSequenceShift) | 4250);
  uint8_t* a = r.data() + kFirst;
  put_le32(a, kAttrType, kAttrEnd);
  const uint32_t value_length = kFnName + 2 * static_cast<uint32_t>(name.size());
  put_le32(a, kAttrValueLength, value_length);
  put_le16(a, kAttrValueOffset, kAttrResidentHeader);
  uint8_t* v = a + kAttrResidentHeader;
  put_le64(v, kFnParent, (uint64_t{1} << kReferenceSequenceShift) | 4248);
  put_le64(v, kFnCreated, 0x01DD8AB069C6BE38);
  put_le64(v, kFnRealSize, 1290240);
  v[kFnNameLength] = static_cast<uint8_t>(name.size());
  v[kFnNamespace] = kNamespacePosix;
  for (size_t i = 0; i < name.size(); ++i) put_le16(v, kFnName + 2 * i, name[i]);
  return r;
}

TEST(RemovedFileName, ReadOnlyWhenTheRemainsAreOneWholeName) {
  const std::u16string name = u"frag two.bin";
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool found;
  };
  auto attr = [](std::vector<uint8_t>& r) { return r.data() + kFirst; };
  auto value = [](std::vector<uint8_t>& r) { return r.data() + kFirst + kAttrResidentHeader; };
  const Case cases[] = {
      {"as ntfs-3g leaves it", [](std::vector<uint8_t>&) {}, true},
      {"the attribute is still there",
       [&](std::vector<uint8_t>& r) {
         put_le32(attr(r), kAttrType, kAttrFileName);
         put_le32(attr(r), kAttrLength, 0x70);
       },
       false},
      {"a non-resident header", [&](std::vector<uint8_t>& r) { attr(r)[kAttrNonResident] = 1; },
       false},
      {"a named attribute", [&](std::vector<uint8_t>& r) { attr(r)[kAttrNameLength] = 4; }, false},
      {"value offset moved",
       [&](std::vector<uint8_t>& r) { put_le16(attr(r), kAttrValueOffset, 0x20); }, false},
      {"value longer than its name",
       [&](std::vector<uint8_t>& r) {
         put_le32(attr(r), kAttrValueLength, le32(attr(r), kAttrValueLength) + 2);
       },
       false},
      {"value past the record's end",
       [&](std::vector<uint8_t>& r) { put_le32(attr(r), kAttrValueLength, 0xFFFFFFF0); }, false},
      {"name length 0",
       [&](std::vector<uint8_t>& r) {
         value(r)[kFnNameLength] = 0;
         put_le32(attr(r), kAttrValueLength, kFnName);
       },
       false},
      {"a NUL in the name", [&](std::vector<uint8_t>& r) { put_le16(value(r), kFnName + 8, 0); },
       false},
      {"unknown namespace", [&](std::vector<uint8_t>& r) { value(r)[kFnNamespace] = 4; }, false},
      {"parent number past 32 bits",
       [&](std::vector<uint8_t>& r) { put_le64(value(r), kFnParent, uint64_t{1} << 32 | 4248); },
       false},
      {"first attribute offset in the header",
       [&](std::vector<uint8_t>& r) { put_le16(r.data(), kRecFirstAttribute, 0x10); }, false},
      {"first attribute offset at the record's end",
       [&](std::vector<uint8_t>& r) { put_le16(r.data(), kRecFirstAttribute, 1024 - 8); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> r = EmptiedRecord(name);
    c.change(r);
    FileName fn;
    ASSERT_EQ(RemovedFileName(r.data(), r.size(), &fn), c.found);
    if (!c.found) continue;
    EXPECT_EQ(fn.name, "frag two.bin");
    EXPECT_EQ(fn.parent, 4248u);
    EXPECT_EQ(fn.parent_sequence, 1u);
    EXPECT_EQ(fn.real_size, 1290240u);
  }
  // A name that fills the record to its last byte is still read; one byte less is not.
  const std::u16string longest(255, u'x');
  std::vector<uint8_t> r = EmptiedRecord(longest);
  FileName fn;
  EXPECT_TRUE(RemovedFileName(r.data(), kFirst + kAttrResidentHeader + kFnName + 510, &fn));
  EXPECT_FALSE(RemovedFileName(r.data(), kFirst + kAttrResidentHeader + kFnName + 509, &fn));
}

}  // namespace
}  // namespace korvalin::ntfs

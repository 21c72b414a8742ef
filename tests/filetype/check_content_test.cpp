// The content check that the NTFS and FAT engines make on the first sector of a file they
// found by name.
#include <gtest/gtest.h>

#include "carving_test_support.h"
#include "filetype/identify.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;
using testing::Sample;

TEST(CheckContentByExtension, FirstSectorAgainstTheNamedType) {
  const struct {
    const char* sample;
    const char* extension;
    bool expected;
  } kCases[] = {
      {"sample.jpg", "jpg", true},     {"sample.jpg", "JPEG", true},
      {"sample.png", "jpg", false},    {"sample.png", "txt", true},  // text has no header to check
      {"sample.png", "vsdx", true},  // not a carvable type
      {"sample.doc", "doc", true},     {"sample.doc", "dot", true},
      {"sample.doc", "xls", false},    {"sample.xls", "xls", true},
      {"sample.ppt", "pps", true},     {"sample.docx", "docx", true},
      {"sample.docx", "xlsx", false},  {"sample.zip", "zip", true},
      {"sample.docx", "mso07", false},  // no test yields that code
      {"sample.ts", "ts", true},       {"sample.gz", "gzip", true},
      {"sample.rm", "rm", true},       {"sample.wmv", "wma", true},
      // Names that stand for more than one content.
      {"sample.mkv", "webm", true},    {"sample.mp4", "m4a", true},
      {"sample.tif", "nef", true},     {"sample.tif", "dng", true},
      {"sample.png", "webp", false},   {"sample.jpg", "heic", false},
      {"sample.bmp", "cr2", false},    {"sample.zip", "epub", false},
      {"sample.mp2", "mp2", true},     {"sample.mp3", "mp2", false},
  };
  for (const auto& c : kCases) {
    auto bytes = Sample(c.sample);
    std::vector<uint8_t> image(kSector * 4, 0);  // the file starts at sector 4
    image.insert(image.end(), bytes.begin(), bytes.end());
    MemorySectors sectors(image, kSector);
    CarvingContext ctx;
    ctx.ts_flag = true;
    EXPECT_EQ(CheckContentByExtension(ctx, bytes.data(), kSector, c.extension, sectors.source(),
                                      kSector, 4),
              c.expected)
        << c.sample << " as ." << c.extension;
    if (FindRowByExtension(c.extension) != nullptr) {
      EXPECT_FALSE(ctx.ts_flag);
    }
  }
}

TEST(CheckContentByExtension, DeviceOverloadUsesTheSharedContext) {
  auto bytes = Sample("sample.xlsx");
  korvalin::testing::TempDir tmp;
  korvalin::testing::WriteFileBytes(tmp / "disk.img", bytes);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(tmp / "disk.img", &device), 0);
  EXPECT_TRUE(CheckContentByExtension(bytes.data(), kSector, "XLSX", device, kSector, 0));
  EXPECT_FALSE(CheckContentByExtension(bytes.data(), kSector, "pptx", device, kSector, 0));
  EXPECT_EQ(SharedCarvingContext().start_sector, 0u);
}

}  // namespace
}  // namespace korvalin::filetype

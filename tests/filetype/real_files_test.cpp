// Files written by the real tools, each placed at a sector boundary of a disk image and
// followed by other data, are identified with the right extension and measured as their rules
// say: exactly, for types with an end marker or a size field; up to the next header or
// file-system structure for the others.
#include <gtest/gtest.h>

#include "carving_test_support.h"
#include "disk/sector_device.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using testing::ImageBuilder;
using testing::kSector;
using testing::RoundUp;
using testing::Sample;

enum class Ends {
  kExact,         // the file's own size
  kAtNextSector,  // runs on to the sector that stops it: the file padded to whole sectors
  kTableEnd,      // the end of the last table, before the font's 4-byte alignment padding
};

struct Case {
  const char* file;
  const char* extension;
  Ends ends;
};

const Case kCases[] = {
    {"sample.jpg", "jpg", Ends::kExact},         {"thumb.jpg", "jpg", Ends::kExact},
    {"sample.png", "png", Ends::kExact},         {"sample.gif", "gif", Ends::kExact},
    {"sample.bmp", "bmp", Ends::kExact},         {"sample.ico", "ico", Ends::kExact},
    {"sample.tif", "tif", Ends::kExact},  {"sample.psd", "psd", Ends::kExact},
    {"sample.mpg", "mpeg", Ends::kAtNextSector}, {"sample.m1v", "mpeg", Ends::kAtNextSector},
    {"sample.mp4", "mp4", Ends::kExact},  {"sample.mov", "mov", Ends::kExact},
    {"sample.3gp", "3gp", Ends::kExact},  {"sample.flv", "flv", Ends::kExact},
    {"sample.mkv", "mkv", Ends::kExact},  {"sample.mxf", "mxf", Ends::kAtNextSector},
    {"sample.rm", "rmvb", Ends::kExact},  {"sample.mp2", "mp2", Ends::kExact},
    {"sample.avi", "avi", Ends::kExact},         {"sample.wav", "wav", Ends::kExact},
    {"sample.ts", "ts", Ends::kExact},           {"sample.swf", "swf", Ends::kExact},
    {"sample.wmv", "wmv", Ends::kExact},         {"sample.mp3", "mp3", Ends::kExact},
    {"sample.zip", "zip", Ends::kExact},         {"comment.zip", "zip", Ends::kExact},
    {"sample.7z", "7z", Ends::kExact},           {"sample.cab", "cab", Ends::kExact},
    {"sample.gz", "gz", Ends::kExact},    {"sample.db", "db", Ends::kExact},
    {"sample.docx", "docx", Ends::kExact},       {"sample.xlsx", "xlsx", Ends::kExact},
    {"sample.pptx", "pptx", Ends::kExact},       {"sample.doc", "doc", Ends::kExact},
    {"sample.xls", "xls", Ends::kExact},         {"sample.ppt", "ppt", Ends::kExact},
    {"sample.ole", "ole", Ends::kExact},         {"difat.ole", "ole", Ends::kExact},
    {"sample.pdf", "pdf", Ends::kExact},         {"sample.ttf", "ttf", Ends::kTableEnd},
};

TEST(RealFiles, IdentifiedAndMeasuredOnADiskImage) {
  // One image holding every sample, each followed by an NTFS file record and some noise; read
  // through the sector device, as the carving engine does.
  ImageBuilder image;
  image.PlaceZeros(16);
  std::vector<std::pair<uint64_t, uint64_t>> placed;  // start sector, file size
  for (const Case& c : kCases) {
    auto bytes = Sample(c.file);
    ASSERT_GT(bytes.size(), kSector) << c.file;  // every sample spans sectors
    placed.emplace_back(image.Place(bytes), bytes.size());
    image.Place(testing::NtfsRecordSector());
    image.PlaceRandom(3, static_cast<uint32_t>(placed.size()));
  }
  korvalin::testing::TempDir tmp;
  korvalin::testing::WriteFileBytes(tmp / "disk.img", image.bytes());
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(tmp / "disk.img", &device), kOk);

  CarvingContext ctx;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.file);
    auto [start, size] = placed[i];
    std::vector<uint8_t> head(image.bytes().begin() + start * kSector,
                              image.bytes().begin() + (start + 1) * kSector);
    CarvedFile out;
    ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, device, head.data(), head.size(), start, {}, &out),
              kOk);
    EXPECT_EQ(std::string(out.name), std::to_string(start) + "." + c.extension);
    switch (c.ends) {
      case Ends::kExact:
        EXPECT_EQ(out.length, size);
        break;
      case Ends::kAtNextSector:
        EXPECT_EQ(out.length, RoundUp(size));
        break;
      case Ends::kTableEnd:
        EXPECT_LE(out.length, size);
        EXPECT_GT(out.length + 4, size);
        break;
    }
  }
}

}  // namespace
}  // namespace korvalin::filetype

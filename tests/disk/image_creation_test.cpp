/*
 * Checks copying a sector range of a source into an image file, and the rules on where an image
 * may be written. CreateImage reports progress through Record, which logs each cumulative count
 * into a Calls record reached through the user pointer and can answer kCancelled on a chosen call.
 * The tests cover chunked progress, truncation of an older output, refusal of existing,
 * hard-linked and symbolic-link outputs, bad ranges, missing sources, and the partial file left
 * after cancelling. A table of cases then drives CheckImageDestination.
 */
#include "disk/image_creation.h"

#include <gtest/gtest.h>

#include "disk/sector_device.h"
#include "platform/error_codes.h"
#include "support/test_support.h"

namespace korvalin::disk {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// State shared between a test and Record; a cancel_after of zero never matches, since the size is
// at least one after each push.
struct Calls {
  std::vector<uint64_t> copied;
  size_t cancel_after = 0;
};

int Record(void* user, int, uint64_t copied, uint64_t, int64_t seconds_left) {
  auto* c = static_cast<Calls*>(user);
  EXPECT_EQ(seconds_left, -1) << "no estimate within the first five seconds";
  c->copied.push_back(copied);
  // With cancel_after 2 the first call returns 0 and the second returns kCancelled.
  return c->copied.size() == c->cancel_after ? kCancelled : 0;
}

TEST(CreateImage, CopiesInChunksOf128SectorsAndTruncatesFirst) {
  TempDir tmp;
  std::vector<uint8_t> bytes(3000 * 512);
  // Each byte mixes its sector number with its offset, so bytes copied from the wrong sector do
  // not match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512 + i);
  WriteFileBytes(tmp / "src.img", bytes);
  // The old output, 2000000 bytes, is longer than the 512000-byte image expected, so the size
  // check below shows it was truncated.
  WriteFileBytes(tmp / "out.img", std::vector<uint8_t>(2000000, 0xEE));
  Calls calls;
  // A file that is there already is replaced only when the user asks for it.
  EXPECT_EQ(CreateImage(tmp / "src.img", 100, 1000, tmp / "out.img", Record, &calls),
            kErrFileExists);
  ASSERT_EQ(CreateImage(tmp / "src.img", 100, 1000, tmp / "out.img", Record, &calls, nullptr,
                        /*overwrite=*/true),
            kOk);
  // Sectors 100 to 1099 are copied: seven full chunks of 128 up to 896, then the last 104 sectors
  // up to 1000; the counts are cumulative.
  EXPECT_EQ(calls.copied, (std::vector<uint64_t>{128, 256, 384, 512, 640, 768, 896, 1000}));
  auto out = ReadFileBytes(tmp / "out.img");
  ASSERT_EQ(out.size(), 512000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 100 * 512));

  // Onto itself, through a hard link: refused before anything is truncated, even when the
  // user asked to overwrite.
  std::filesystem::create_hard_link(tmp / "src.img", tmp / "link.img");
  EXPECT_EQ(CreateImage(tmp / "src.img", 0, 0, tmp / "link.img", nullptr, nullptr, nullptr, true),
            kErrSharingViolation);
  EXPECT_EQ(CreateImage(tmp / "src.img", 0, 0, tmp / "link.img", nullptr, nullptr), kErrFileExists);
  // A symbolic link at the output path is refused, overwrite or not, and its target untouched.
  std::filesystem::create_symlink(tmp / "victim", tmp / "planted.img");
  for (bool overwrite : {false, true}) {
    EXPECT_EQ(CreateImage(tmp / "src.img", 0, 8, tmp / "planted.img", nullptr, nullptr, nullptr,
                          overwrite),
              kErrCantResolveLink);
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "victim"));
  EXPECT_EQ(std::filesystem::file_size(tmp / "src.img"), bytes.size());
  // Start 2500 plus 501 sectors ends at 3001, one past the 3000-sector source.
  EXPECT_EQ(CreateImage(tmp / "src.img", 2500, 501, tmp / "x.img", nullptr, nullptr),
            kErrInvalidParameter);
  EXPECT_EQ(CreateImage(tmp / "missing.img", 0, 0, tmp / "x.img", nullptr, nullptr),
            kErrFileNotFound);
}

TEST(CreateImage, CancellingLeavesThePartialImage) {
  TempDir tmp;
  WriteFileBytes(tmp / "src.img", std::vector<uint8_t>(1000 * 512, 7));
  Calls calls;
  calls.cancel_after = 2;
  EXPECT_EQ(CreateImage(tmp / "src.img", 0, 0, tmp / "out.img", Record, &calls), kCancelled);
  // Two chunks of 128 sectors of 512 bytes were written before the cancel.
  EXPECT_EQ(std::filesystem::file_size(tmp / "out.img"), 2u * 65536);
}

TEST(ImageDestination, RefusesWhatTheVolumeCannotHold) {
  const uint64_t gib = 1ULL << 30;
  // Read row by row: an output on the source is refused even with room; a volume named FAT takes
  // no 3 GiB image, and FAT32 takes 3 and 4 GiB but not 5. Free space equal to the image is too
  // little and one byte more is enough; unknown free space raises no space problem.
  struct Case {
    bool on_source;
    std::string fs;
    bool free_known;
    uint64_t free;
    uint64_t image;
    DestinationProblem want;
  } cases[] = {
      {true, "ext4", true, 100 * gib, gib, DestinationProblem::kOnSource},
      {false, "FAT32", true, 100 * gib, 3 * gib, DestinationProblem::kNone},
      {false, "FAT", true, 100 * gib, 3 * gib, DestinationProblem::kFatTooLarge},
      {false, "FAT32", true, 100 * gib, 5 * gib, DestinationProblem::kFat32TooLarge},
      {false, "FAT32", true, 100 * gib, 4 * gib, DestinationProblem::kNone},
      {false, "ext4", true, gib, gib, DestinationProblem::kNotEnoughSpace},
      {false, "ext4", true, gib + 1, gib, DestinationProblem::kNone},
      {false, "ext4", false, 0, gib, DestinationProblem::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckImageDestination(c.on_source, c.fs, c.free_known, c.free, c.image), c.want)
        << c.fs << " " << c.image;
  }
}

}  // namespace
}  // namespace korvalin::disk

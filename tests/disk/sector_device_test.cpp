/*
 * Exercises image files opened as sector devices and the raw reads made on them. OpenImageDevice
 * fills a SectorDevice whose sector count rounds a short last sector up. ReadSectors is checked at
 * the end of the image, on out-of-range requests and on a file that shrinks after opening, and its
 * splitting of long reads is watched through the observer hook. ReadAll is checked on a plain
 * handle.
 */
#include "disk/sector_device.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <numeric>
#include <vector>

#include "platform/error_codes.h"
#include "support/test_support.h"

namespace korvalin::disk {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // Each byte mixes its offset with its sector number, so equal offsets in different sectors hold
  // different bytes.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 512);
  return v;
}

// Observer that appends each requested byte count to the vector behind ctx.
void Record(void* ctx, size_t asked) { static_cast<std::vector<size_t>*>(ctx)->push_back(asked); }

TEST(SectorDevice, AnImageOfOddSizeEndsInAShortSectorThatIsRead) {
  TempDir tmp;
  WriteFileBytes(tmp / "x.img", Pattern(1000000));  // 1953 sectors and 64 bytes
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(tmp / "x.img", &dev), kOk);
  // 1953 × 512 = 999936, so the last 64 bytes make a 1954th sector, while the byte length stays
  // exact.
  EXPECT_EQ(dev.sector_count, 1954u);
  EXPECT_EQ(dev.byte_length, 1000000u);
  EXPECT_EQ(dev.sector_size, 512u);
  uint64_t size = 0;
  ASSERT_EQ(GetImageFileSize(tmp / "x.img", &size), kOk);
  EXPECT_EQ(size, 1000000u);
}

TEST(SectorDevice, ReadsUpToTheLastSectorAndRefusesOnePastWithoutMoving) {
  TempDir tmp;
  auto bytes = Pattern(1000000);
  WriteFileBytes(tmp / "x.img", bytes);
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(tmp / "x.img", &dev), kOk);
  std::vector<uint8_t> buf(1024, 0xEE);
  uint32_t got = 99;
  ASSERT_EQ(ReadSectors(1, dev, buf.data(), 1952, 512, &got), kOk);
  EXPECT_EQ(got, 1u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, bytes.begin() + 1952 * 512));
  // The short last sector: its 64 bytes, then zeros; alone and together with the one before.
  for (uint32_t count : {1u, 2u}) {
    std::fill(buf.begin(), buf.end(), 0xEE);
    // Count 1 reads sector 1953 alone and count 2 starts at 1952; tail is where the short sector
    // begins in buf.
    ASSERT_EQ(ReadSectors(count, dev, buf.data(), 1954 - count, 512, &got), kOk);
    EXPECT_EQ(got, count);
    const size_t tail = (count - 1) * 512;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + tail + 64, bytes.begin() + 1953 * 512 - tail));
    EXPECT_TRUE(std::all_of(buf.begin() + tail + 64, buf.begin() + tail + 512,
                            [](uint8_t b) { return b == 0; }));
  }

  // The position is moved first so the checks below show that refused reads leave it where it was.
  ASSERT_EQ(platform::Seek(dev.handle, 4096), kOk);
  EXPECT_EQ(ReadSectors(1, dev, buf.data(), 1954, 512, &got), kErrInvalidParameter);
  EXPECT_EQ(ReadSectors(2, dev, buf.data(), 1953, 512, &got), kErrInvalidParameter);
  // Sector 1954 is one past the end, 1953 with two sectors runs past it, and UINT64_MAX must be
  // refused rather than wrap around.
  EXPECT_EQ(ReadSectors(1, dev, buf.data(), UINT64_MAX, 512, &got), kErrInvalidParameter);
  uint64_t pos = 0;
  ASSERT_EQ(platform::Tell(dev.handle, &pos), kOk);
  EXPECT_EQ(pos, 4096u);

  EXPECT_EQ(ReadSectors(0, dev, buf.data(), 10, 512, &got), kOk);
  EXPECT_EQ(got, 0u);
}

TEST(SectorDevice, SplitsLongRunsIntoChunksOf64KiB) {
  TempDir tmp;
  auto bytes = Pattern(400 * 512);
  WriteFileBytes(tmp / "x.img", bytes);
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(tmp / "x.img", &dev), kOk);
  std::vector<size_t> asked;
  dev.observer = Record;
  dev.observer_context = &asked;
  std::vector<uint8_t> buf(300 * 512);
  uint32_t got = 0;
  ASSERT_EQ(ReadSectors(300, dev, buf.data(), 50, 512, &got), kOk);
  EXPECT_EQ(got, 300u);
  // 300 sectors are 153600 bytes: 65536 + 65536 + 22528.
  EXPECT_EQ(asked, (std::vector<size_t>{65536, 65536, 22528}));
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin() + 50 * 512));
}

TEST(SectorDevice, ReadPastTheFileEndReportsWhatArrived) {
  // The count says 10 sectors but the file shrank to 5 after opening.
  TempDir tmp;
  WriteFileBytes(tmp / "x.img", Pattern(10 * 512));
  SectorDevice dev;
  ASSERT_EQ(OpenImageDevice(tmp / "x.img", &dev), kOk);
  // The device still holds the 10-sector count from opening.
  WriteFileBytes(tmp / "x.img", Pattern(5 * 512));
  std::vector<uint8_t> buf(10 * 512);
  uint32_t got = 0;
  EXPECT_EQ(ReadSectors(10, dev, buf.data(), 0, 512, &got), kErrReadFault);
  EXPECT_EQ(got, 5u);
}

TEST(SectorDevice, OpenErrors) {
  TempDir tmp;
  SectorDevice dev;
  EXPECT_EQ(OpenImageDevice(tmp / "missing.img", &dev), kErrFileNotFound);
  // Opening a directory is refused and leaves the device closed.
  EXPECT_EQ(OpenImageDevice(tmp.path(), &dev), kErrAccessDenied);
  EXPECT_FALSE(dev.IsOpen());
}

TEST(SectorDevice, ReadAllStopsAtTheEnd) {
  TempDir tmp;
  auto bytes = Pattern(70000);
  WriteFileBytes(tmp / "f", bytes);
  platform::Handle h;
  ASSERT_EQ(platform::OpenReadOnly(tmp / "f", &h), kOk);
  std::vector<uint8_t> buf(80000);
  uint64_t got = 1;
  EXPECT_EQ(ReadAll(0, h, buf.data(), &got), kOk);
  // A zero-byte read succeeds and sets got to 0, overwriting its 1.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(ReadAll(80000, h, buf.data(), &got), kErrReadFault);
  // Asking for 80000 bytes of a 70000-byte file fails but reports the 70000 that arrived.
  EXPECT_EQ(got, 70000u);
  platform::Close(h);
}

}  // namespace
}  // namespace korvalin::disk

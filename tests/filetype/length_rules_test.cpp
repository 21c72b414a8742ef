// Length rules on the cases where a plain measurement goes wrong: embedded pictures, markers
// that are not ends, sizes beyond the caps, files that run into other files or into file-system
// metadata or off the end of the disk, transport streams seen again from inside, cancelling,
// failing reads, and compound files whose allocation table cannot be followed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "carving_test_support.h"
#include "disk/little_endian.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using testing::Carve;
using testing::ImageBuilder;
using testing::kSector;
using testing::RoundUp;
using testing::Sample;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

uint64_t Measure(std::span<const uint8_t> image, uint64_t sector, const char* extension) {
  CarvingContext ctx;
  CarvedFile out;
  EXPECT_EQ(Carve(ctx, image, sector, &out), kOk);
  EXPECT_EQ(std::string(out.name), std::to_string(sector) + "." + extension);
  return out.length;
}

TEST(LengthRules, JpegEndsAtItsOwnEndNotAtItsThumbnails) {
  // An Exif segment holding a whole thumbnail picture whose end marker is followed by zeros to
  // a sector boundary, as camera files pad their Exif block; the main picture ends later in
  // the same 64 KiB batch.
  auto picture = Sample("sample.jpg");
  std::vector<uint8_t> exif = Bytes(std::string("Exif\0\0", 6));
  exif.insert(exif.end(), picture.begin(), picture.end());  // the thumbnail
  size_t header = 4 + 2;                                    // FF D8, FF E1, then the length
  while ((header + exif.size()) % kSector != 0) exif.push_back(0);
  std::vector<uint8_t> photo = Bytes("\xFF\xD8\xFF\xE1");
  photo.push_back(static_cast<uint8_t>((exif.size() + 2) >> 8));
  photo.push_back(static_cast<uint8_t>(exif.size() + 2));
  photo.insert(photo.end(), exif.begin(), exif.end());
  photo.insert(photo.end(), picture.begin() + 2, picture.end());  // the main picture, after SOI
  ASSERT_LT(photo.size(), 60000u);

  ImageBuilder image;
  image.Place(photo);
  image.Place(testing::NtfsRecordSector());
  EXPECT_EQ(Measure(image.bytes(), 0, "jpg"), photo.size());
  // The real exiftool-made file with a thumbnail is measured exactly as well (real_files_test).
}

TEST(LengthRules, JpegWithAMultiPictureIndexEndsAfterItsLastPicture) {
  // A camera's MPF file: the first picture's APP2 segment lists a second picture, stored after
  // the first one's end marker. Offsets count from the index's TIFF header.
  auto first = Sample("sample.jpg");
  auto second = Sample("thumb.jpg");
  std::vector<uint8_t> index = {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 3, 0};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    std::vector<uint8_t> e(12);
    put_le16(e.data(), 0, tag);
    put_le16(e.data(), 2, type);
    put_le32(e.data(), 4, count);
    put_le32(e.data(), 8, value);
    index.insert(index.end(), e.begin(), e.end());
  };
  entry(0xB000, 7, 4, 0x30303130);  // version "0100"
  entry(0xB001, 4, 1, 2);           // two pictures
  entry(0xB002, 7, 32, 8 + 2 + 3 * 12 + 4);  // their entries, after the next-IFD offset
  index.insert(index.end(), 4, 0);
  const size_t segment = 2 + 2 + index.size() + 32;  // marker, length, index, entries
  const uint32_t first_size = static_cast<uint32_t>(first.size() + segment);
  std::vector<uint8_t> entries(32, 0);
  put_le32(entries.data(), 4, first_size);
  put_le32(entries.data(), 16 + 4, static_cast<uint32_t>(second.size()));
  put_le32(entries.data(), 16 + 8, first_size - 10);  // from the TIFF header, 10 bytes in
  index.insert(index.end(), entries.begin(), entries.end());
  std::vector<uint8_t> photo = {0xFF, 0xD8, 0xFF, 0xE2};
  photo.push_back(static_cast<uint8_t>((index.size() + 2) >> 8));
  photo.push_back(static_cast<uint8_t>(index.size() + 2));
  photo.insert(photo.end(), index.begin(), index.end());
  photo.insert(photo.end(), first.begin() + 2, first.end());
  ASSERT_EQ(photo.size(), first_size);
  photo.insert(photo.end(), second.begin(), second.end());

  ImageBuilder image;
  image.Place(Concat({photo, Bytes("random bytes after the file \x13\x88")}));
  image.PlaceRandom(3, 9);
  EXPECT_EQ(Measure(image.bytes(), 0, "jpg"), photo.size());
}

TEST(LengthRules, GifEndsAtItsTrailerWhateverFollows) {
  auto gif = Sample("sample.gif");
  const char kTail[] = "other data in the same sector, with a stray \x00\x3B in it";
  auto tail = Bytes(std::string(kTail, sizeof kTail - 1));
  ImageBuilder image;
  image.Place(Concat({gif, tail}));
  image.Place(Sample("sample.png"));  // the next file
  // The block walk ends at the trailer: neither the bytes after it nor a later 00 3B count.
  EXPECT_EQ(Measure(image.bytes(), 0, "gif"), gif.size());
}

// A RAR 4 archive of one stored file, each block header with its CRC.
std::vector<uint8_t> SmallRar(const std::string& content) {
  auto block = [](uint8_t type, uint16_t flags, std::vector<uint8_t> rest) {
    std::vector<uint8_t> b = {0, 0, type, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                              0, 0};
    b.insert(b.end(), rest.begin(), rest.end());
    put_le16(b.data(), 5, static_cast<uint16_t>(b.size()));
    put_le16(b.data(), 0, static_cast<uint16_t>(crc32(0L, b.data() + 2, b.size() - 2)));
    return b;
  };
  std::vector<uint8_t> file_fields(25, 0);
  put_le32(file_fields.data(), 0, static_cast<uint32_t>(content.size()));  // packed
  put_le32(file_fields.data(), 4, static_cast<uint32_t>(content.size()));  // unpacked
  file_fields[17] = 0x30;                                                    // stored
  put_le16(file_fields.data(), 18, 9);                                       // name length
  for (char c : std::string("notes.txt")) file_fields.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  for (const auto& b : {block(0x73, 0, std::vector<uint8_t>(6, 0)), block(0x74, 0x8000, file_fields),
                        std::vector<uint8_t>(content.begin(), content.end()),
                        block(0x7B, 0x4000, {})}) {
    rar.insert(rar.end(), b.begin(), b.end());
  }
  return rar;
}

TEST(LengthRules, RarEndsAtItsEndBlockWhateverFollows) {
  const std::string text(3000, 'x');
  auto rar = SmallRar(text);
  // Random bytes after the archive, then a sector that ends with another archive's end block
  // padded with zeros: the end block a search for a padded one would take.
  std::mt19937 gen(5);
  std::vector<uint8_t> after(700);
  for (auto& b : after) b = static_cast<uint8_t>(gen());
  std::vector<uint8_t> stale(kSector, 0);
  std::copy_n(rar.end() - 7, 7, stale.begin() + 100);
  ImageBuilder image;
  image.Place(Concat({rar, after}));
  image.Place(stale);
  image.PlaceRandom(4, 6);
  EXPECT_EQ(Measure(image.bytes(), 0, "rar"), rar.size());
  // The standard end block is what the archive closes with.
  EXPECT_TRUE(std::equal(rar.end() - 7, rar.end(),
                         std::vector<uint8_t>{0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00}.begin()));
}

// A disk of 1 TiB that holds `first` in its first sector and zeros after it, and counts the
// reads made of it.
struct LargeDisk {
  std::vector<uint8_t> first;
  int reads = 0;
  static int Read(void* context, uint64_t lba, uint32_t count, uint32_t sector_size, uint8_t* out,
                  uint32_t* sectors_read) {
    auto* self = static_cast<LargeDisk*>(context);
    ++self->reads;
    std::memset(out, 0, size_t{count} * sector_size);
    if (lba == 0)
      std::memcpy(out, self->first.data(), std::min<size_t>(sector_size, self->first.size()));
    *sectors_read = count;
    return kOk;
  }
  uint64_t Measure() {
    SectorSource source{this, Read, (uint64_t{1} << 40) / kSector};
    CarvingContext ctx;
    CarvedFile out;
    EXPECT_EQ(IdentifyAndMeasure(ctx, kSector, source, first.data(), kSector, 0, {}, &out), kOk);
    return out.length;
  }
};

TEST(LengthRules, SizeFieldsAreCappedAndReadNothing) {
  // A bitmap that claims 1 GiB: cut to 128 MiB, no read needed; on a disk of one sector, cut
  // to the disk.
  auto bmp = Sample("sample.bmp");
  put_le32(bmp.data(), 2, 1u << 30);
  bmp.resize(kSector);
  LargeDisk bmp_disk{bmp};
  EXPECT_EQ(bmp_disk.Measure(), 128u << 20);
  EXPECT_EQ(bmp_disk.reads, 0);
  EXPECT_EQ(Measure(bmp, 0, "bmp"), kSector);
  auto swf = Sample("sample.swf");
  put_le32(swf.data(), 4, 0xFFFFFFF0u);
  swf.resize(kSector);
  LargeDisk swf_disk{swf};
  EXPECT_EQ(swf_disk.Measure(), 256u << 20);
  EXPECT_EQ(swf_disk.reads, 0);
  EXPECT_EQ(Measure(swf, 0, "swf"), kSector);
  // A bitmap whose size field was left 0 runs to what stops it, not to nothing.
  auto unsized = Sample("sample.bmp");
  put_le32(unsized.data(), 2, 0);
  ImageBuilder image;
  image.Place(unsized);
  image.Place(testing::NtfsRecordSector());
  EXPECT_EQ(Measure(image.bytes(), 0, "bmp"), RoundUp(unsized.size()));
}

TEST(LengthRules, EndMarkersOfTheNextFileDoNotCount) {
  // Two archives back to back inside one 64 KiB batch: the first ends with its own
  // end-of-central-directory record, not with the second archive's, which would swallow it.
  auto zip = Sample("sample.zip");
  ImageBuilder image;
  image.Place(zip);
  uint64_t second = image.Place(zip);
  ASSERT_LT(image.bytes().size(), 65536u);
  EXPECT_EQ(Measure(image.bytes(), 0, "zip"), zip.size());
  EXPECT_EQ(Measure(image.bytes(), second, "zip"), zip.size());
}

TEST(LengthRules, FilesEndBeforeFileSystemMetadata) {
  // MXF has no end of its own: it runs to whatever stops it.
  auto mxf = Sample("sample.mxf");
  // An NTFS log restart page, an attribute-definition table, FAT and NTFS boot sectors.
  std::vector<std::vector<uint8_t>> stoppers;
  auto restart = std::vector<uint8_t>(kSector, 0x22);
  std::memcpy(restart.data(), "RSTR", 4);
  std::memcpy(restart.data() + 300, "N\0T\0F\0S\0", 8);
  stoppers.push_back(restart);
  auto attrdef = std::vector<uint8_t>(kSector, 0x22);
  std::memcpy(attrdef.data(), "$\0S\0T\0A\0", 8);
  stoppers.push_back(attrdef);
  for (const char* oem : {"MSDOS5.0", "MSWIN4.1", "NTFS    ", "EXFAT   "}) {
    auto boot = std::vector<uint8_t>(kSector, 0x22);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(boot.data() + 3, oem, 8);
    stoppers.push_back(boot);
  }
  for (const auto& stopper : stoppers) {
    ImageBuilder image;
    image.Place(mxf);
    image.Place(stopper);
    image.PlaceRandom(40, 9);
    EXPECT_EQ(Measure(image.bytes(), 0, "mxf"), RoundUp(mxf.size()));
  }
}

TEST(LengthRules, FilesEndBeforeAFatDirectorySectorWhenTheTestIsGiven) {
  auto mxf = Sample("sample.mxf");
  ImageBuilder image;
  image.Place(mxf);
  auto directory = std::vector<uint8_t>(kSector, 0x20);
  std::memcpy(directory.data(), "DIRECTORY", 9);
  image.Place(directory);
  image.PlaceRandom(40, 9);
  CarvingContext ctx;
  CarvedFile out;
  ASSERT_EQ(Carve(ctx, image.bytes(), 0, &out), kOk);
  EXPECT_EQ(out.length, RoundUp(mxf.size()) + 41 * kSector);  // nothing stops it
  ctx.directory_sector_test = [](const uint8_t* bytes, size_t) {
    return std::memcmp(bytes, "DIRECTORY", 9) == 0;
  };
  ASSERT_EQ(Carve(ctx, image.bytes(), 0, &out), kOk);
  EXPECT_EQ(out.length, RoundUp(mxf.size()));
}

TEST(LengthRules, AFileAtTheEndOfTheDiskIsReadToTheLastSector) {
  // The last batch would reach past the end; it is cut short instead of refused.
  for (const char* name : {"sample.jpg", "sample.mxf"}) {
    ImageBuilder image;
    image.PlaceZeros(5);
    auto file = Sample(name);
    image.Place(file);
    CarvingContext ctx;
    CarvedFile out;
    ASSERT_EQ(Carve(ctx, image.bytes(), 5, &out), kOk) << name;
    EXPECT_EQ(out.length, std::string(name) == "sample.jpg" ? file.size() : RoundUp(file.size()));
  }
}

TEST(LengthRules, MidiTracksAreCountedFromTheHeaderSector) {
  // Two tracks: the first inside the header sector, the second reaching into the next one.
  std::string track1 = std::string("MTrk\0\0\0\x04", 8) + std::string("\x00\xFF\x2F\x00", 4);
  std::string track2 = std::string("MTrk\0\0\x02\x04", 8) + std::string(0x204, '\x01');
  std::string midi = std::string("MThd\0\0\0\x06\0\x01\0\x02\0\x60", 14) + track1 + track2;
  ImageBuilder image;
  image.Place(Bytes(midi));
  image.Place(testing::NtfsRecordSector());
  EXPECT_EQ(Measure(image.bytes(), 0, "mid"), midi.size());
  // One short track: the file ends inside its header sector.
  std::string small = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14) + track1;
  EXPECT_EQ(Measure(Bytes(small + std::string(kSector, '\x01')), 0, "mid"), small.size());
}

TEST(LengthRules, TransportStreamIsNotReportedAgainFromInside) {
  auto ts = Sample("sample.ts");
  ImageBuilder image;
  image.PlaceZeros(8);
  uint64_t start = image.Place(ts);
  image.Place(testing::NtfsRecordSector());
  CarvingContext ctx;
  CarvedFile out;
  ASSERT_EQ(Carve(ctx, image.bytes(), start, &out), kOk);
  EXPECT_EQ(out.length, ts.size());
  ASSERT_EQ(ctx.ts_ranges.ranges().size(), 1u);
  EXPECT_EQ(ctx.ts_ranges.ranges()[0].first, start);
  EXPECT_EQ(ctx.ts_ranges.ranges()[0].last, start + RoundUp(ts.size()) / kSector - 1);
  // 47 sectors are 128 packets: the next sector that starts with a packet continues the
  // packets of the sector before it.
  EXPECT_EQ(Carve(ctx, image.bytes(), start + 47, &out), kErrInvalidParameter);
  // The start sector itself, asked again: it lies in a carved range.
  EXPECT_EQ(Carve(ctx, image.bytes(), start, &out), kErrInvalidParameter);
  // After another type was carved the stream counts as new again.
  ImageBuilder other;
  other.Place(Sample("sample.bmp"));
  ASSERT_EQ(Carve(ctx, other.bytes(), 0, &out), kOk);
  EXPECT_EQ(Carve(ctx, image.bytes(), start + 47, &out), kOk);
  EXPECT_EQ(out.code, TypeCode::kTs);
}

TEST(LengthRules, MtsHeaderRightAfterAnMtsFileIsNotTaken) {
  std::vector<uint8_t> mts(kSector, 0x33);
  std::memcpy(mts.data(), "\0\0\xB0\x11\0\0\xC1\0", 8);
  CarvingContext ctx;
  CarvedFile out;
  EXPECT_EQ(Carve(ctx, mts, 0, &out), kOk);
  EXPECT_EQ(Carve(ctx, mts, 0, &out), kErrInvalidParameter);
  EXPECT_EQ(Carve(ctx, mts, 0, &out), kOk);
  EXPECT_EQ(out.code, TypeCode::kMts);
}

struct Progress {
  int calls = 0;
  int last_percent = 0;
  int answer = 0;
};

int Report(void* user, int percent, int, int64_t, uint64_t, uint64_t, uint64_t, int) {
  auto* p = static_cast<Progress*>(user);
  ++p->calls;
  p->last_percent = percent;
  return p->answer;
}

TEST(LengthRules, ProgressIsReportedAndCancelStopsTheRule) {
  ImageBuilder image;
  // About 400 sectors: several batches. An unknown version keeps the header from giving the
  // length, so that the rule reads them all.
  auto psd = Sample("sample.psd");
  psd[5] = 9;
  image.Place(psd);
  image.Place(testing::NtfsRecordSector());
  CarvingContext ctx;
  Progress progress;
  ctx.progress = Report;
  ctx.progress_user = &progress;
  CarvedFile out;
  // No total known (as in the identify command): no division by zero.
  ASSERT_EQ(Carve(ctx, image.bytes(), 0, &out), kOk);
  EXPECT_GE(progress.calls, 3);
  EXPECT_EQ(progress.last_percent, 10);
  ScanProgress scan;
  scan.sectors_done = 1000;
  scan.total_sectors = 2000;
  ASSERT_EQ(Carve(ctx, image.bytes(), 0, &out, scan), kOk);
  EXPECT_GT(progress.last_percent, 60);
  progress.answer = kCancelled;
  EXPECT_EQ(Carve(ctx, image.bytes(), 0, &out), kCancelled);
  EXPECT_EQ(out.length, kSector);  // what it had when it stopped
  EXPECT_EQ(ctx.callback_result, kCancelled);
}

int FailingRead(void*, uint64_t, uint32_t, uint32_t, uint8_t*, uint32_t* read) {
  *read = 0;
  return kErrReadFault;
}

TEST(LengthRules, FailedReadsEndTheWalkAndTestsAnswerSafely) {
  SectorSource broken;
  broken.read = FailingRead;
  broken.sector_count = 1000;
  CarvingContext ctx;
  CarvedFile out;
  auto first = [](const char* name) {
    auto b = Sample(name);
    b.resize(kSector);
    return b;
  };
  auto gz = first("sample.gz");
  ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, broken, gz.data(), kSector, 3, {}, &out), kOk);
  EXPECT_EQ(out.length, kSector);
  // A compound file whose next sectors cannot be read is a generic compound file; an Office
  // Open XML package whose parts cannot be read is left to the ZIP row.
  auto doc = first("sample.doc");
  ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, broken, doc.data(), kSector, 3, {}, &out), kOk);
  EXPECT_EQ(out.code, TypeCode::kOle);
  auto docx = first("sample.docx");
  ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, broken, docx.data(), kSector, 3, {}, &out), kOk);
  EXPECT_EQ(out.code, TypeCode::kZip);
}

// Sectors in memory that a disk cannot read: like a real disk, a request that touches one of
// them fails as a whole.
struct SectorsWithBadOnes {
  MemorySectors sound;
  std::vector<uint64_t> bad;
  static int Read(void* context, uint64_t first, uint32_t count, uint32_t sector_size,
                  uint8_t* out, uint32_t* read) {
    auto* self = static_cast<SectorsWithBadOnes*>(context);
    *read = 0;
    for (uint64_t b : self->bad) {
      if (b >= first && b < first + count) return kErrReadFault;
    }
    SectorSource s = self->sound.source();
    return s.Read(first, count, sector_size, out, read);
  }
  SectorSource source() {
    SectorSource s = sound.source();
    s.context = this;
    s.read = Read;
    return s;
  }
};

TEST(LengthRules, BadSectorsNearOrInsideAFileDoNotCutIt) {
  // Files of every kind followed, within one 64 KiB batch, by a sector the disk cannot read:
  // each measures as on a sound disk.
  for (const char* name : {"sample.pdf", "sample.jpg", "sample.gif", "sample.zip", "sample.docx",
                           "sample.mp3", "sample.gz", "sample.flv", "sample.doc", "sample.mp4",
                           "sample.avi", "sample.7z", "sample.mpg", "sample.ico", "sample.rm"}) {
    SCOPED_TRACE(name);
    auto file = Sample(name);
    ASSERT_LT(file.size(), 60000u);  // the bad sector must fall in the file's first batch
    ImageBuilder image;
    image.Place(file);
    image.PlaceRandom(4, 7);
    image.Place(testing::NtfsRecordSector());
    const uint64_t bad = image.PlaceZeros(1);
    image.PlaceRandom(200, 8);
    CarvingContext ctx;
    CarvedFile sound_disk;
    ASSERT_EQ(Carve(ctx, image.bytes(), 0, &sound_disk), kOk);
    SectorsWithBadOnes failing{MemorySectors(image.bytes(), kSector), {bad}};
    CarvedFile out;
    ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, failing.source(), image.bytes().data(), kSector, 0,
                                 {}, &out),
              kOk);
    EXPECT_EQ(out.code, sound_disk.code);
    EXPECT_EQ(out.length, sound_disk.length);
  }
  // A document with bad sectors before its end marker: a few are measured as the zeros its
  // copy will hold, and the document keeps its length; past sixteen the walk ends before the
  // seventeenth.
  std::string text = "%PDF-1.4\n";
  while (text.size() < 40 * kSector) text += "a page of text ";
  text += "\n%%EOF\n";
  ImageBuilder image;
  image.Place(Bytes(text));
  image.PlaceRandom(3, 9);
  image.Place(testing::NtfsRecordSector());
  for (const auto& [bad, length] :
       {std::pair{std::vector<uint64_t>{7}, text.size()},
        std::pair{std::vector<uint64_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                        21, 22},
                  uint64_t{21} * kSector}}) {
    SectorsWithBadOnes failing{MemorySectors(image.bytes(), kSector), bad};
    CarvingContext ctx;
    CarvedFile out;
    ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, failing.source(), image.bytes().data(), kSector, 0,
                                 {}, &out),
              kOk);
    EXPECT_EQ(out.length, length) << bad.size() << " bad sectors";
  }
}

TEST(LengthRules, CompoundFileWithoutAUsableAllocationTableRunsToTheNextHeader) {
  auto difat = Sample("difat.ole");
  ASSERT_EQ(le32(difat.data(), 72), 1u);  // the fixture needs one DIFAT sector
  ImageBuilder image;
  image.Place(difat);
  image.Place(testing::NtfsRecordSector());
  EXPECT_EQ(Measure(image.bytes(), 0, "ole"), difat.size());
  // The header claims two DIFAT sectors, but the chain ends after the first.
  put_le32(image.bytes().data(), 72, 2);
  EXPECT_EQ(Measure(image.bytes(), 0, "ole"), RoundUp(difat.size()));
  // The last FAT sector lies beyond the disk.
  auto doc = Sample("sample.doc");
  ASSERT_EQ(le32(doc.data(), 72), 0u);
  put_le32(doc.data(), 76 + 4 * (le32(doc.data(), 44) - 1), 0x00FFFFF0);
  ImageBuilder small;
  small.Place(doc);
  small.Place(testing::NtfsRecordSector());
  EXPECT_EQ(Measure(small.bytes(), 0, "doc"), RoundUp(doc.size()));
}

// A version 4 compound file (4096-byte sectors): FAT in sector 0, directory in sector 1, a
// WordDocument stream in sectors 2 to 5.
std::vector<uint8_t> CompoundFileWith4096ByteSectors() {
  constexpr uint32_t kCf = 4096;
  constexpr uint32_t kEnd = 0xFFFFFFFE;
  std::vector<uint8_t> file(7 * kCf, 0);
  uint8_t* h = file.data();
  std::memcpy(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put_le16(h, 24, 0x3E);
  put_le16(h, 26, 4);
  put_le16(h, 28, 0xFFFE);
  put_le16(h, 30, 12);
  put_le16(h, 32, 6);
  put_le32(h, 44, 1);     // FAT sectors
  put_le32(h, 48, 1);     // first directory sector
  put_le32(h, 56, 4096);  // mini-stream cutoff
  put_le32(h, 60, kEnd);
  put_le32(h, 68, kEnd);
  for (size_t i = 0; i < 109; ++i) put_le32(h, 76 + 4 * i, 0xFFFFFFFF);
  put_le32(h, 76, 0);
  uint8_t* fat = h + kCf;
  for (size_t i = 0; i < kCf / 4; ++i) put_le32(fat, 4 * i, 0xFFFFFFFF);
  const uint32_t chain[] = {0xFFFFFFFD, kEnd, 3, 4, 5, kEnd};
  for (size_t i = 0; i < 6; ++i) put_le32(fat, 4 * i, chain[i]);
  uint8_t* dir = h + 2 * kCf;
  auto name = [](uint8_t* entry, const char* text) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) put_le16(entry, 2 * i, static_cast<uint8_t>(text[i]));
    put_le16(entry, 64, static_cast<uint16_t>(2 * n + 2));
  };
  name(dir, "Root Entry");
  dir[66] = 5;
  put_le32(dir, 116, kEnd);
  name(dir + 128, "WordDocument");
  dir[128 + 66] = 2;
  put_le32(dir + 128, 116, 2);
  put_le32(dir + 128, 120, 4 * kCf);
  for (size_t i = 3 * kCf; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
  return file;
}

TEST(LengthRules, CompoundFileSectorSizeIsTheFilesNotTheDisks) {
  auto file = CompoundFileWith4096ByteSectors();
  for (uint32_t disk_sector : {512u, 4096u}) {
    SCOPED_TRACE(disk_sector);
    std::vector<uint8_t> image(disk_sector, 0);  // one sector before the file
    image.insert(image.end(), file.begin(), file.end());
    image.resize(image.size() + 8192, 0x11);
    std::memcpy(image.data() + disk_sector + file.size(), "FILE0", 5);
    MemorySectors sectors(image, disk_sector);
    CarvingContext ctx;
    CarvedFile out;
    ASSERT_EQ(IdentifyAndMeasure(ctx, disk_sector, sectors.source(), image.data() + disk_sector,
                                 disk_sector, 1, {}, &out),
              kOk);
    EXPECT_STREQ(out.name, "1.doc");
    EXPECT_EQ(out.length, file.size());
  }
}

TEST(LengthRules, GarbledHeadersAreMeasuredSafely) {
  // Real files with bytes of their first sectors overwritten at random, measured where they
  // lie at the end of a small disk: whatever the fields say, nothing is read outside the
  // buffers (run under AddressSanitizer to see it) and no file is longer than its rule's cap.
  std::mt19937 gen(77);
  CarvingContext ctx;
  for (const auto& entry : std::filesystem::directory_iterator(testing::SampleDir())) {
    auto original = korvalin::testing::ReadFileBytes(entry.path());
    original.resize(std::min<size_t>(original.size(), 24 * kSector));
    for (int round = 0; round < 40; ++round) {
      auto bytes = original;
      for (int k = 0; k < 6; ++k) {
        size_t at = gen() % std::min<size_t>(bytes.size(), 3 * kSector);
        bytes[at] = static_cast<uint8_t>(gen());
      }
      CarvedFile out;
      int rc = Carve(ctx, bytes, 0, &out);
      ASSERT_TRUE(rc == kOk || rc == kErrInvalidParameter) << entry.path();
      EXPECT_LE(out.length, 64ull << 30) << entry.path();
    }
  }
}

}  // namespace
}  // namespace korvalin::filetype

namespace korvalin::filetype {
namespace {

// Structures whose sizes lie, point back on themselves or reach past the disk give a length
// within the disk in bounded time, never a hang.
TEST(LengthRules, StructureWalksOverHostileSizesEndWithinTheDisk) {
  // An MP4 whose media box claims 4 GiB on a disk of a few sectors.
  {
    auto mp4 = Sample("sample.mp4");
    ASSERT_EQ(std::string(mp4.begin() + 4, mp4.begin() + 8), "ftyp");
    const uint32_t first = be32(mp4.data(), 0);
    std::memcpy(mp4.data() + first + 4, "mdat", 4);
    std::memset(mp4.data() + first, 0xFF, 4);
    ImageBuilder image;
    image.Place(mp4);
    EXPECT_LE(Measure(image.bytes(), 0, "mp4"), image.bytes().size());
  }
  // A TIFF whose first directory names itself as the next one and whose strip lies beyond the
  // disk: the directory is read once and the strip is not counted.
  {
    std::vector<uint8_t> tif(kSector, 0);
    std::memcpy(tif.data(), "II*\0", 4);
    put_le32(tif.data(), 4, 8);
    put_le16(tif.data(), 8, 2);                      // two entries
    put_le16(tif.data(), 10, 0x0111);                // strip offsets
    put_le16(tif.data(), 12, 4);
    put_le32(tif.data(), 14, 1);
    put_le32(tif.data(), 18, 0x7FFFFF00);
    put_le16(tif.data(), 22, 0x0117);                // strip byte counts
    put_le16(tif.data(), 24, 4);
    put_le32(tif.data(), 26, 1);
    put_le32(tif.data(), 30, 0x1000);
    put_le32(tif.data(), 34, 8);                     // next directory: itself
    ImageBuilder image;
    image.Place(tif);
    image.Place(testing::NtfsRecordSector());
    EXPECT_EQ(Measure(image.bytes(), 0, "tif"), 38u);  // the directory's own end
  }
  // A gzip member that inflates a thousandfold: the rule gives up decoding and falls back.
  {
    const size_t kZeros = 300u << 20;
    std::vector<uint8_t> zeros(kZeros, 0);
    uLongf packed_size = compressBound(kZeros);
    std::vector<uint8_t> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, zeros.data(), kZeros, 1), Z_OK);
    // A zlib stream is a 2-byte header, deflate data and a 4-byte check: the deflate data goes
    // into a gzip member.
    std::vector<uint8_t> gz = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
    gz.insert(gz.end(), packed.begin() + 2, packed.begin() + packed_size - 4);
    gz.resize(gz.size() + 8, 0);
    ImageBuilder image;
    image.Place(gz);
    image.Place(testing::NtfsRecordSector());
    EXPECT_EQ(Measure(image.bytes(), 0, "gz"), RoundUp(gz.size()));
  }
}

}  // namespace
}  // namespace korvalin::filetype

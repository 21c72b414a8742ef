// Header tests on hand-made first sectors: each family's accepted form and the near misses
// that matter, including the types that are recognised but never carved.
#include <gtest/gtest.h>

#include <string>

#include "carving_test_support.h"
#include "disk/little_endian.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;

// A sector holding `head` at its start, zeros after.
std::vector<uint8_t> SectorWith(const std::string& head) {
  // The vector is value-initialised, so every byte after `head` is zero and SectorWith("") gives
  // an all-zero sector.
  std::vector<uint8_t> s(kSector, 0);
  // The copy is clipped to one sector, so a longer `head` is cut rather than overrunning. Using
  // head.size() rather than a C-string length keeps embedded NUL bytes, which the gzip, MIDI and
  // TIFF cases depend on.
  std::memcpy(s.data(), head.data(), std::min<size_t>(head.size(), kSector));
  return s;
}

// Builds an MZ stub whose 32-bit little-endian pointer at offset 60 names where the PE header
// starts.
std::vector<uint8_t> PeSector(uint32_t pe_offset, uint16_t characteristics) {
  auto s = SectorWith("MZ");
  put_le32(s.data(), 60, pe_offset);
  // The signature and characteristics are written only when the header's first 24 bytes fit in the
  // sector. Otherwise only the pointer is written, and it aims at bytes that stay zero, as in the
  // case with offset 489.
  if (pe_offset + 24 <= kSector) {
    std::memcpy(s.data() + pe_offset, "PE\0\0", 4);
    // Characteristics sit 22 bytes past the signature: 4 signature bytes plus 18 bytes of file
    // header before that field. In the cases, 0x0102 is an executable 32-bit image, 0x2000 adds
    // the DLL flag, 0x1000 adds the system flag, and 0x2100 lacks the executable bit 0x0002.
    put_le16(s.data(), pe_offset + 22, characteristics);
  }
  return s;
}

// An icon directory of `sizes.size()` images; `gap` bytes are left between the images.
std::vector<uint8_t> IconSector(std::vector<uint32_t> sizes, uint32_t gap) {
  // Reserved word 0 followed by type 1 marks an icon directory; the image count goes at offset 4.
  auto s = SectorWith(std::string("\0\0\1\0", 4));
  put_le16(s.data(), 4, static_cast<uint16_t>(sizes.size()));
  // The first image is placed right after the directory of 16-byte entries. For two images that is
  // 6 + 32 = 38.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Within each entry, the image's byte size is at +8 and its file offset at +12.
    put_le32(s.data(), 6 + 16 * i + 8, sizes[i]);
    put_le32(s.data(), 6 + 16 * i + 12, offset);
    // Each image starts where the previous one ended plus `gap`. With sizes {1128, 4264}, the
    // second offset is 1166 when gap is 0 and 1182 when gap is 16, which leaves unused bytes that
    // the "icon with a gap" case expects to be rejected.
    offset += sizes[i] + gap;
  }
  return s;
}

// A bitmap file header and an info header of `info` bytes (12: the OS/2 form).
std::vector<uint8_t> BmpSector(uint32_t info, uint16_t planes, uint16_t bits) {
  auto s = SectorWith("BM");
  // A fixed file size of 70000 is written; no case varies it.
  put_le32(s.data(), 2, 70000);
  // The pixel-data offset is placed directly after both headers, for example 14 + 40 = 54 for the
  // Windows header.
  put_le32(s.data(), 10, 14 + info);
  put_le32(s.data(), 14, info);
  // The 12-byte OS/2 core header uses 16-bit width and height, which moves planes and bit count
  // two and four bytes earlier than in the larger headers.
  if (info == 12) {
    put_le16(s.data(), 18, 100);
    put_le16(s.data(), 20, 100);
    put_le16(s.data(), 22, planes);
    put_le16(s.data(), 24, bits);
  } else {
    put_le32(s.data(), 18, 100);
    put_le32(s.data(), 22, 100);
    put_le16(s.data(), 26, planes);
    put_le16(s.data(), 28, bits);
  }
  return s;
}

// Each call gets a fresh context with no buffers allocated and no source, so only the bytes in
// `sector` are available to the header tests.
TypeCode Identify(const std::vector<uint8_t>& sector) {
  CarvingContext ctx;
  return IdentifyHeader(ctx, sector.data(), sector.size());
}

TEST(HeaderTests, HandMadeSectors) {
  using S = std::string;
  // Each row pairs a label with a sector and the type the identifier must return; kNoMatch rows
  // are the near misses.
  const struct {
    const char* what;
    std::vector<uint8_t> sector;
    TypeCode expected;
  } kCases[] = {
      {"pe program", PeSector(0x80, 0x0102), TypeCode::kExe},
      {"pe library", PeSector(0x80, 0x2102), TypeCode::kDll},
      {"pe driver", PeSector(0x80, 0x1102), TypeCode::kSys},
      {"pe not executable", PeSector(0x80, 0x2100), TypeCode::kNoMatch},
      {"pe header past the first sector", PeSector(489, 0x0102), TypeCode::kNoMatch},
      {"icon back to back", IconSector({1128, 4264}, 0), TypeCode::kIco},
      {"icon with a gap", IconSector({1128, 4264}, 16), TypeCode::kNoMatch},
      {"icon without images", IconSector({}, 0), TypeCode::kNoMatch},
      {"gif", SectorWith("GIF89a"), TypeCode::kGif},
      {"gif bad version", SectorWith("GIF8xa"), TypeCode::kNoMatch},
      {"swf uncompressed", SectorWith(S("FWS\x05\x88\x13\x00\x00\x78", 9)), TypeCode::kSwf},
      {"swf uncompressed, version 10", SectorWith(S("FWS\x0A\x88\x13\x00\x00\x78", 9)),
       TypeCode::kSwf},
      {"swf compressed", SectorWith(S("CWS\x0A\x88\x13\x00\x00\x78", 9)), TypeCode::kSwf},
      {"swf compressed, version 5", SectorWith(S("CWS\x05\x88\x13\x00\x00\x78", 9)),
       TypeCode::kNoMatch},
      {"swf version 60", SectorWith(S("FWS\x3C\x88\x13\x00\x00\x78", 9)), TypeCode::kNoMatch},
      {"swf shorter than its header", SectorWith(S("FWS\x05\x08\x00\x00\x00\x78", 9)),
       TypeCode::kNoMatch},
      {"gzip best", SectorWith(S("\x1F\x8B\x08\x00\0\0\0\0\x02\x03", 10)), TypeCode::kGz},
      {"gzip with name", SectorWith(S("\x1F\x8B\x08\x08\0\0\0\0\x04\xFF", 10)), TypeCode::kGz},
      {"gzip default level", SectorWith(S("\x1F\x8B\x08\x00\0\0\0\0\x00\x03", 10)),
       TypeCode::kGz},
      {"gzip with comment", SectorWith(S("\x1F\x8B\x08\x10\0\0\0\0\x02\x03", 10)),
       TypeCode::kGz},
      {"gzip reserved flag", SectorWith(S("\x1F\x8B\x08\x20\0\0\0\0\x02\x03", 10)),
       TypeCode::kNoMatch},
      {"gzip unknown extra flags", SectorWith(S("\x1F\x8B\x08\x00\0\0\0\0\x07\x03", 10)),
       TypeCode::kNoMatch},
      {"mp3", SectorWith(S("ID3\x03\x00\x00\x00\x00\x10\x00", 10)), TypeCode::kMp3},
      {"mp3 unknown flag", SectorWith(S("ID3\x03\x00\x10\x00\x00\x10\x00", 10)),
       TypeCode::kNoMatch},
      {"mp3 size not syncsafe", SectorWith(S("ID3\x03\x00\x00\x00\x80\x10\x00", 10)),
       TypeCode::kNoMatch},
      {"midi", SectorWith(S("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk", 18)), TypeCode::kMid},
      {"midi header length 7", SectorWith(S("MThd\0\0\0\x07\0\0\0\x01\0\x60MTrk", 18)),
       TypeCode::kNoMatch},
      {"ape", SectorWith("MAC \x96\x0f"), TypeCode::kApe},
      {"mmf", SectorWith("MMMD"), TypeCode::kMmf},
      {"cab", SectorWith("MSCF"), TypeCode::kCab},
      {"rar", SectorWith(S("Rar!\x1A\x07\x00", 7)), TypeCode::kRar},
      {"rar 5", SectorWith(S("Rar!\x1A\x07\x01\x00", 8)), TypeCode::kNoMatch},
      {"mts", SectorWith(S("\0\0\xB0\x11\0\0\xC1\0", 8)), TypeCode::kMts},
      {"pst", SectorWith(S("!BDN\0\0\0\0SM", 10)), TypeCode::kPst},
      {"dbx", SectorWith("\xCF\xAD\x12\xFE"), TypeCode::kDbx},
      {"ghost image", SectorWith(S("\xFE\xEF\0\0", 4)), TypeCode::kGho},
      {"mp2", SectorWith(S("\xFF\xFD\xE4\x00", 4)), TypeCode::kMp2},
      {"jpeg starting with a quantisation table",
       SectorWith(S("\xFF\xD8\xFF\xDB\x00\x43", 6) + S(65, '\x01') + S("\xFF\xC0\x00\x11", 4) +
                  S(15, '\x02') + "\xFF\xDA"),
       TypeCode::kJpg},
      {"jpeg starting with a comment",
       SectorWith(S("\xFF\xD8\xFF\xFE\x00\x0FLavc58.134.100", 19) + S("\xFF\xDB\x00\x43", 4) +
                  S(65, '\x01') + "\xFF\xDA"),
       TypeCode::kJpg},
      {"jpeg with an empty first segment", SectorWith("\xFF\xD8\xFF\xDB"), TypeCode::kNoMatch},
      {"jpeg whose first segment leads to no marker",
       SectorWith(S("\xFF\xD8\xFF\xFE\x00\x04\x41\x41\x00\x00\x00\x00", 12)),
       TypeCode::kNoMatch},
      {"jpeg with an end marker first", SectorWith("\xFF\xD8\xFF\xD9"), TypeCode::kNoMatch},
      {"bmp, windows header", BmpSector(40, 1, 24), TypeCode::kBmp},
      {"bmp, version 4 header", BmpSector(108, 1, 32), TypeCode::kBmp},
      {"bmp, version 5 header", BmpSector(124, 1, 8), TypeCode::kBmp},
      {"bmp, os/2 header", BmpSector(12, 1, 4), TypeCode::kBmp},
      {"bmp, unknown header size", BmpSector(100, 1, 24), TypeCode::kNoMatch},
      {"bmp, two planes", BmpSector(124, 2, 24), TypeCode::kNoMatch},
      {"bmp, 7 bits per pixel", BmpSector(40, 1, 7), TypeCode::kNoMatch},
      {"xz", SectorWith(S("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46", 12)),
       TypeCode::kXz},
      {"xz with a wrong flags check", SectorWith(S("\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x47", 12)),
       TypeCode::kNoMatch},
      {"zstd", SectorWith(S("\x28\xB5\x2F\xFD\x24\x10", 6)), TypeCode::kZst},
      {"zstd reserved bit", SectorWith(S("\x28\xB5\x2F\xFD\x2C\x10", 6)), TypeCode::kNoMatch},
      {"bzip2", SectorWith("BZh91AY&SY"), TypeCode::kBz2},
      {"bzip2 without a block", SectorWith("BZh9xxxxxx"), TypeCode::kNoMatch},
      {"rtf", SectorWith("{\\rtf1\\ansi"), TypeCode::kRtf},
      {"tiff", SectorWith(S("II*\0\x08\0\0\0", 8)), TypeCode::kTif},
      {"canon cr2", SectorWith(S("II*\0\x10\0\0\0CR\x02\0", 12)), TypeCode::kCr2},
      {"olympus orf", SectorWith(S("IIRO\x08\0\0\0", 8)), TypeCode::kOrf},
      {"panasonic rw2", SectorWith(S("IIU\0\x18\0\0\0", 8)), TypeCode::kRw2},
      {"mpeg pack without system header", SectorWith(S("\0\0\1\xBA", 4)), TypeCode::kNoMatch},
      {"zip", SectorWith("PK\x03\x04"), TypeCode::kZip},
      {"zeros", SectorWith(""), TypeCode::kNoMatch},
  };
  // The label is streamed into the failure message, so a failing row reports which sector it was.
  for (const auto& c : kCases) EXPECT_EQ(Identify(c.sector), c.expected) << c.what;
}

// The only check is that every call returns without a crash or sanitizer report; the identified
// type is ignored.
TEST(HeaderTests, ShortBuffersAreNeverReadPast) {
  // Every prefix of a real header, handed over with its true length: no test reads beyond it
  // (an AddressSanitizer build reports any over-read), and nothing crashes.
  CarvingContext ctx;
  // Unlike the context in Identify, this one allocates its buffers first, and the test stops if
  // that fails.
  ASSERT_TRUE(ctx.AllocateBuffers());
  for (const auto& entry : std::filesystem::directory_iterator(testing::SampleDir())) {
    auto bytes = korvalin::testing::ReadFileBytes(entry.path());
    MemorySectors sectors(bytes, kSector);
    // Setting the source to the whole sample lets any rule that reads past the handed-over buffer
    // reach the real file's sectors.
    ctx.source = sectors.source();
    // Lengths run from 0 through 64 inclusive, so even an empty buffer is passed.
    for (size_t n = 0; n <= 64; ++n) {
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      IdentifyHeader(ctx, prefix.data(), prefix.size());
    }
  }
}

// Carve returns kErrInvalidParameter for a program, yet it still fills in the type, which shows
// identification succeeded before carving was refused.
TEST(HeaderTests, ProgramsAreRecognisedButNotCarved) {
  // The search stops at a program (no later row is asked), and no file is made of it.
  CarvingContext ctx;
  CarvedFile out;
  auto exe = PeSector(0x80, 0x0102);
  EXPECT_EQ(testing::Carve(ctx, exe, 0, &out), kErrInvalidParameter);
  EXPECT_EQ(out.code, TypeCode::kExe);
  // Zero length and an empty name confirm that no output file was described.
  EXPECT_EQ(out.length, 0u);
  EXPECT_STREQ(out.name, "");
}

// Samples are placed after three zero sectors and carved from sector 3, so the expected name is
// the start sector, a dot and the extension, for example "3.docx".
TEST(HeaderTests, OfficeOpenXmlNamesDecide) {
  // A package is named by the first decisive part name; one whose names say nothing is a ZIP.
  CarvingContext ctx;
  CarvedFile out;
  // A package of another application (parts under "visio/") is a generic Office Open XML
  // package.
  const std::pair<const char*, const char*> kPackages[] = {
      {"sample.docx", "docx"}, {"sample.xlsx", "xlsx"}, {"sample.pptx", "pptx"},
      {"sample.vsdx", "mso07"}, {"sample.zip", "zip"}};
  // The same context and output record are reused for every package, so each carve must overwrite
  // the previous name.
  for (auto [file, ext] : kPackages) {
    testing::ImageBuilder image;
    // Three zero sectors come before the sample; the carve at sector 3 must find the ZIP header
    // there, not at the image start.
    image.PlaceZeros(3);
    image.Place(testing::Sample(file));
    ASSERT_EQ(testing::Carve(ctx, image.bytes(), 3, &out), kOk) << file;
    // A Visio-style package is expected to be named "mso07", and a plain archive "zip".
    EXPECT_EQ(std::string(out.name), std::string("3.") + ext);
  }
}

}  // namespace
}  // namespace korvalin::filetype

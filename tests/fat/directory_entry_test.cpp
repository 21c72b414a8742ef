// Directory entries, short and long names, timestamps: hand-made bytes.
#include "fat/directory_entry.h"

#include <gtest/gtest.h>

#include "core/unicode.h"

#include <cstring>
#include <string>
#include <vector>

#include "disk/little_endian.h"
#include "fat/fat_time.h"
#include "fat/long_name.h"

namespace korvalin::fat {
namespace {

// A live file entry dated 2021-06-15 10:31:14 with sound fields.
std::vector<uint8_t> FileEntry(const char* name11 = "README  TXT") {
  // 64 bytes: the entry, then 32 zero bytes. Standard FAT offsets: attribute at 11, creation time
  // and date at 14 and 16, access date at 18, write time and date at 22 and 24, low cluster word
  // at 26, size at 28.
  std::vector<uint8_t> e(64, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = kAttrArchive;
  // The date packs year − 1980 into bits 9 and up, the month into bits 5–8 and the day into bits
  // 0–4: here 41, 6 and 15.
  uint16_t date = static_cast<uint16_t>(((2021 - 1980) << 9) | (6 << 5) | 15);
  // The time packs the hour into bits 11 and up, the minute into bits 5–10 and the seconds halved
  // into bits 0–4, so 7 means 14 seconds.
  uint16_t time = static_cast<uint16_t>((10 << 11) | (31 << 5) | 7);
  put_le16(e.data(), 14, time);
  put_le16(e.data(), 16, date);
  put_le16(e.data(), 18, date);
  put_le16(e.data(), 22, time);
  put_le16(e.data(), 24, date);
  put_le16(e.data(), 26, 5);
  put_le32(e.data(), 28, 1234);
  return e;
}

TEST(DirectoryEntry, Plausibility) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    bool in_directory;   // as an entry of a folder being walked
    bool in_raw_sector;  // as bytes of a sector of unknown content
  };
  // Each case edits a fresh entry. A raw sector is judged more strictly: the three cases with no
  // archive, directory or label bit pass only in a directory. A deleted mark lets through a 1985
  // date and a directory with a size, both of which fail when live.
  const Case cases[] = {
      {"archive file", [](std::vector<uint8_t>&) {}, true, true},
      {"no attribute bit", [](std::vector<uint8_t>& e) { e[11] = 0x00; }, true, false},
      {"read-only only", [](std::vector<uint8_t>& e) { e[11] = 0x01; }, true, false},
      {"hidden and system only", [](std::vector<uint8_t>& e) { e[11] = 0x06; }, true, false},
      {"dated 1985", [](std::vector<uint8_t>& e) { put_le16(e.data(), 16, 5 << 9 | 1 << 5 | 1); },
       false, false},
      {"dated 1985, deleted",
       [](std::vector<uint8_t>& e) {
         put_le16(e.data(), 16, 5 << 9 | 1 << 5 | 1);
         e[0] = kDeletedMark;
       },
       true, true},
      {"lower-case short name", [](std::vector<uint8_t>& e) { e[1] = 'e'; }, false, false},
      {"empty file naming a cluster", [](std::vector<uint8_t>& e) { put_le32(e.data(), 28, 0); },
       false, false},
      {"empty file naming a cluster high word",
       [](std::vector<uint8_t>& e) {
         put_le32(e.data(), 28, 0);
         put_le16(e.data(), 26, 0);
         // Offset 20 holds the cluster's high word, so a size of zero with only that word set is
         // still refused.
         put_le16(e.data(), 20, 1);
       },
       false, false},
      {"label with a cluster", [](std::vector<uint8_t>& e) { e[11] = kAttrVolumeLabel; }, false,
       false},
      {"label",
       [](std::vector<uint8_t>& e) {
         e[11] = kAttrVolumeLabel;
         put_le32(e.data(), 28, 0);
         put_le16(e.data(), 26, 0);
       },
       true, true},
      {"directory and read-only", [](std::vector<uint8_t>& e) { e[11] = 0x11; }, false, false},
      {"bit 0x40", [](std::vector<uint8_t>& e) { e[11] = 0x60; }, false, false},
      {"live directory with a size", [](std::vector<uint8_t>& e) { e[11] = kAttrDirectory; }, false,
       false},
      {"deleted directory with a size",
       [](std::vector<uint8_t>& e) {
         e[11] = kAttrDirectory;
         e[0] = kDeletedMark;
       },
       true, true},
      {"long-name piece 20 of 20 (255 characters)",
       [](std::vector<uint8_t>& e) {
         e[11] = kAttrLongName;
         // 0x40 flags the last piece; 20 pieces of 13 units hold 255 characters, and 21 exceed
         // that.
         e[0] = 0x40 | 20;
         put_le16(e.data(), 26, 0);
       },
       true, true},
      {"long-name piece 21",
       [](std::vector<uint8_t>& e) {
         e[11] = kAttrLongName;
         e[0] = 0x40 | 21;
         put_le16(e.data(), 26, 0);
       },
       false, false},
      {"long-name piece with a cluster",
       [](std::vector<uint8_t>& e) {
         e[11] = kAttrLongName;
         // Keeps the cluster 5 that FileEntry writes at offset 26.
         e[0] = 0x41;
       },
       false, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> e = FileEntry();
    c.change(e);
    EXPECT_EQ(IsPlausibleEntry(e.data(), nullptr, EntrySource::kDirectory), c.in_directory)
        << c.what;
    EXPECT_EQ(IsPlausibleEntry(e.data(), nullptr, EntrySource::kRawSector), c.in_raw_sector)
        << c.what;
  }
}

TEST(DirectoryEntry, DirectorySectors) {
  std::vector<uint8_t> sector(512, 0);
  EXPECT_FALSE(IsDirectorySector(sector.data(), sector.size())) << "starts with the end mark";
  std::vector<uint8_t> e = FileEntry();
  put_le16(e.data(), 14, static_cast<uint16_t>((10 << 11) | (31 << 5) | 7));
  std::memcpy(sector.data(), e.data(), 32);
  std::memcpy(sector.data() + 32, FileEntry("OTHER   BIN").data(), 32);
  // Two live entries followed by zeros pass.
  EXPECT_TRUE(IsDirectorySector(sector.data(), sector.size()));
  // Byte 300 falls in the tenth entry slot, after the zero first byte at 64 that ends the listing.
  sector[300] = 1;
  EXPECT_FALSE(IsDirectorySector(sector.data(), sector.size())) << "bytes after the end mark";
  sector[300] = 0;
  // A long-name piece ahead of the first entry must carry that entry's checksum.
  std::vector<uint8_t> with_name(512, 0);
  // Ordinal 0x41 is the only and last piece; the name characters are UTF-16 little-endian from
  // offset 1, and the checksum goes at 13.
  uint8_t piece[32] = {0x41, 'r', 0, 'e', 0, 'a', 0, 'd', 0, 'm', 0, kAttrLongName};
  piece[13] = ShortNameChecksum(e.data());
  std::memcpy(with_name.data(), piece, 32);
  std::memcpy(with_name.data() + 32, e.data(), 32);
  EXPECT_TRUE(IsDirectorySector(with_name.data(), with_name.size()));
  // Flipping one bit of the checksum makes the piece belong to no entry, so the sector is refused.
  with_name[13] ^= 1;
  EXPECT_FALSE(IsDirectorySector(with_name.data(), with_name.size()));
}

TEST(DirectoryEntry, ShortNames) {
  // Case byte: 0x08 base in lower case, 0x10 extension in lower case.
  struct Case {
    const char* raw;
    uint8_t case_flags;
    bool dir;
    const char* name;
  };
  // Trailing spaces are dropped, and a dot appears only before a non-empty extension; for a
  // directory the extension bytes are left out. A leading 0xE5 shows as '!', and the case flags
  // still apply to the rest.
  const Case cases[] = {
      {"README  TXT", 0x00, false, "README.TXT"},
      {"README  TXT", 0x18, false, "readme.txt"},
      {"README  TXT", 0x08, false, "readme.TXT"},
      {"README  TXT", 0x10, false, "README.txt"},
      {"FOO        ", 0x08, false, "foo"},
      {"FOO        ", 0x00, false, "FOO"},
      {"DOCS    EXT", 0x00, true, "DOCS"},
      {"DOCS    EXT", 0x18, true, "docs"},
      {"\xE5"
       "ELROOT BIN",
       0x00, false, "!ELROOT.BIN"},
      {"\xE5"
       "ELROOT BIN",
       0x18, false, "!elroot.bin"},
      {"\x05"
       "X      A  ",
       0x18, false, "\xCF\x83x.a"},  // 0x05 stands for a leading 0xE5, code page 437 'σ'
      {"\x9A"
       "BER    TXT",
       0x18, false,
       "\xC3\x9C"
       "ber.txt"},  // 0x9A is 'Ü', which the case byte leaves alone
      {"\x9A"
       "BER    TXT",
       0x00, false,
       "\xC3\x9C"
       "BER.TXT"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> e = FileEntry(c.raw);
    e[12] = c.case_flags;
    EXPECT_EQ(BuildShortName(e.data(), c.dir), c.name) << c.raw << " " << int{c.case_flags};
  }
}

TEST(DirectoryEntry, Timestamps) {
  std::vector<uint8_t> e = FileEntry();
  uint64_t t = 0;
  put_le16(e.data(), 22, static_cast<uint16_t>((10 << 11) | (31 << 5) | 7));
  ASSERT_TRUE(DecodeWriteTime(e.data(), &t));
  EXPECT_EQ(t, CalendarToFiletime(2021, 6, 15, 10, 31, 14, 0));
  // Hundredths add up to 1.99 s in 10 ms steps.
  e[13] = 57;
  // 57 hundredths add 570 ms; 150 carries into the next second, since 14 s + 1.5 s = 15.5 s.
  ASSERT_TRUE(DecodeCreationTime(e.data(), &t));
  EXPECT_EQ(t, CalendarToFiletime(2021, 6, 15, 10, 31, 14, 570));
  e[13] = 150;
  ASSERT_TRUE(DecodeCreationTime(e.data(), &t));
  EXPECT_EQ(t, CalendarToFiletime(2021, 6, 15, 10, 31, 15, 500));
  EXPECT_EQ(CalendarToFiletime(1601, 1, 1, 0, 0, 0, 0), 0u);
  // FILETIME counts 100-ns units from 1601; the Unix epoch lies 116444736000000000 of them later.
  EXPECT_EQ(CalendarToFiletime(1970, 1, 1, 0, 0, 0, 0), 116444736000000000ULL);
  struct Bad {
    uint16_t date, time;
  };
  // Date 0, 30 February, month 13, hour 24 and minute 60 must all fail and leave t at 0.
  for (Bad b : {Bad{0, 0}, Bad{(41 << 9) | (2 << 5) | 30, 0}, Bad{(41 << 9) | (13 << 5) | 1, 0},
                Bad{(41 << 9) | (1 << 5) | 1, 24 << 11}, Bad{(41 << 9) | (1 << 5) | 1, 60 << 5}}) {
    EXPECT_FALSE(FatTimeToFiletime(b.date, b.time, 0, &t)) << b.date << " " << b.time;
    EXPECT_EQ(t, 0u);
  }
}

// Long-name pieces for `name` (UTF-16) belonging to short entry `short_entry`, in disk order.
std::vector<std::vector<uint8_t>> Pieces(const std::u16string& name, const uint8_t* short_entry) {
  // Where each of a piece's 13 UTF-16 units sits: five from offset 1, six from 14, two from 28.
  static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::u16string units = name;
  // A name that fills whole pieces gets no terminator; otherwise it gets one zero, then 0xFFFF
  // padding. A 24-unit name becomes 26 units, which is two pieces.
  if (units.size() % 13 != 0) units.push_back(0);
  while (units.size() % 13 != 0) units.push_back(0xFFFF);
  size_t count = units.size() / 13;
  std::vector<std::vector<uint8_t>> out;
  for (size_t k = count; k >= 1; --k) {
    std::vector<uint8_t> p(32, 0);
    // Pieces come out highest ordinal first, and only that first one carries 0x40, e.g. 0x42 then
    // 0x01.
    p[0] = static_cast<uint8_t>(k | (k == count ? 0x40 : 0));
    p[11] = kAttrLongName;
    p[13] = ShortNameChecksum(short_entry);
    for (int i = 0; i < 13; ++i) put_le16(p.data(), kOffsets[i], units[(k - 1) * 13 + i]);
    out.push_back(p);
  }
  return out;
}

TEST(LongNames, GatheredPiecesGiveTheNameOfTheirShortEntry) {
  std::vector<uint8_t> entry = FileEntry("LONGNA~1TXT");
  std::u16string longest(251, u'a');
  // 255 units plus one zero make 256, and padding brings that to 260, which is 20 pieces.
  longest += u".txt";  // 255 characters: 20 pieces
  const std::u16string names[] = {u"A long name document.txt", u"日本語ファイル.dat",
                                  u"\U0001F3B5 song.mp3", longest};
  const std::string utf8[] = {"A long name document.txt", "日本語ファイル.dat",
                              "\xF0\x9F\x8E\xB5 song.mp3", std::string(251, 'a') + ".txt"};
  for (size_t i = 0; i < 4; ++i) {
    LongNameAccumulator acc;
    for (const auto& p : Pieces(names[i], entry.data())) acc.Add(p.data());
    EXPECT_EQ(acc.TakeFor(entry.data()), utf8[i]);
    // Taking the name also empties the accumulator.
    EXPECT_TRUE(acc.empty());
  }
  // Deleted: the pieces' ordinals and the short name's first byte read 0xE5.
  LongNameAccumulator acc;
  for (auto p : Pieces(names[0], entry.data())) {
    // Every piece's ordinal byte, last-piece flag included, is overwritten by the deleted mark,
    // while the checksum stays that of the undeleted entry.
    p[0] = kDeletedMark;
    acc.Add(p.data());
  }
  std::vector<uint8_t> deleted = entry;
  deleted[0] = kDeletedMark;
  EXPECT_EQ(acc.TakeFor(deleted.data()), utf8[0]);
  // Pieces left over from another entry do not name this one.
  for (const auto& p : Pieces(names[0], FileEntry("OTHER   TXT").data())) acc.Add(p.data());
  // The checksum belongs to OTHER TXT, so nothing is returned.
  EXPECT_EQ(acc.TakeFor(entry.data()), "");
  // A new name's first piece replaces an unfinished run.
  for (const auto& p : Pieces(u"stale name.txt", entry.data())) acc.Add(p.data());
  auto fresh = Pieces(names[0], entry.data());
  // The stale two-piece run and the one-piece run for x are both still pending when fresh's
  // 0x40-flagged first piece arrives; only fresh's name is expected.
  acc.Add(Pieces(u"x", entry.data())[0].data());
  for (const auto& p : fresh) acc.Add(p.data());
  EXPECT_EQ(acc.TakeFor(entry.data()), utf8[0]);
  // A lone high surrogate becomes U+FFFD, bytes EF BF BD, and the following x is kept.
  EXPECT_EQ(core::Utf16ToUtf8(u"\xD800x", 2, true), "\xEF\xBF\xBDx");  // unpaired surrogate
}

}  // namespace
}  // namespace korvalin::fat

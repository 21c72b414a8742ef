// Text carving: a run of written text that starts a sector is typed by its content and ends at
// its last text byte; too little text, binary bytes and text inside a file already carved are
// not carved; a disk of nothing but text gives files no longer than the stated cap, in bounded
// time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carving_feed.h"
#include "carving_test_support.h"
#include "core/scan_log_store.h"
#include "filetype/file_type_recovery.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The text at sector 1 of an image whose other sectors are random; the bytes after the text
// up to the sector's end are `after`.
struct Carved {
  int rc;
  std::string name;
  uint64_t length;
};

Carved CarveText(const std::vector<uint8_t>& text, uint8_t after = 0) {
  testing::ImageBuilder image;
  image.PlaceRandom(1, 7);
  std::vector<uint8_t> body = text;
  body.resize((text.size() + kSector - 1) / kSector * kSector, after);
  image.Place(body);
  image.PlaceRandom(4, 8);
  MemorySectors memory(image.bytes(), kSector);
  CarvingContext ctx;
  CarvedFile out;
  const int rc = IdentifyAndMeasure(ctx, kSector, memory.source(), image.bytes().data() + kSector,
                                    kSector, 1, {}, &out);
  return {rc, out.name, out.length};
}

TEST(TextCarving, TypedByContentAndEndedAtTheLastTextByte) {
  const std::string line = "The quick brown fox jumps over the lazy dog, again and again.\n";
  struct Case {
    std::string text;
    const char* name;  // "" when nothing is carved
  } cases[] = {
      {Repeat(line, 20), "1.txt"},
      {"<!DOCTYPE html>\n<html><head><title>x</title></head><body>" + Repeat(line, 5), "1.html"},
      {"<?xml version=\"1.0\"?>\n<notes>" + Repeat("<note>" + line + "</note>", 5), "1.xml"},
      {"{\n  \"name\": \"IMG_0001.JPG\",\n  \"size\": 123456, \"tags\": [\"beach\"]\n}\n" +
           Repeat(" ", 10) + "\n",
       "1.json"},
      {Repeat("id,name,amount\n1,Anna Berg,12.50\n2,Bo Lind,7.25\n", 4), "1.csv"},
      {"#include <stdio.h>\n\nint main(void) {\n  puts(\"hello, world\");\n  return 0;\n}\n",
       "1.c"},
      {"import os\nimport sys\n\ndef main():\n    print(sys.argv, os.getcwd())\n\nmain()\n",
       "1.py"},
      {"const fs = require('fs');\nfunction total(list) {\n  return list.length * 2;\n}\n",
       "1.js"},
      {"#!/bin/sh\nset -e\ncp -a /home/anna/Pictures /media/backup/ || echo failed\n", "1.sh"},
      {"<?php\necho 'Hello, ' . htmlspecialchars($_GET['name']) . \"!\\n\";\n?>\n", "1.php"},
      {"\xEF\xBB\xBF" + Repeat("Grüße aus Köln und Zürich, ça va très bien.\n", 4), "1.txt"},
      // Too short, no variety, binary.
      {"A note of forty bytes, nothing more.\n", ""},
      {Repeat("=", 200), ""},
      {Repeat("ab\x01\x02", 40), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const Carved zero_padded = CarveText(Text(c.text));
    if (*c.name == '\0') {
      EXPECT_EQ(zero_padded.rc, kErrInvalidParameter) << zero_padded.name;
      continue;
    }
    ASSERT_EQ(zero_padded.rc, kOk);
    EXPECT_EQ(zero_padded.name, c.name);
    EXPECT_EQ(zero_padded.length, c.text.size());
    // A stray byte that could be text after the last line end is not taken either.
    const Carved stray = CarveText(Text(c.text + "q\x81"));
    EXPECT_EQ(stray.length, c.text.size());
  }
  // UTF-16 after its byte-order mark, ended on a whole code unit.
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  for (char ch : Repeat("Notes for the trip, page one.\r\n", 6)) {
    utf16.push_back(static_cast<uint8_t>(ch));
    utf16.push_back(0);
  }
  const Carved wide = CarveText(utf16);
  EXPECT_EQ(wide.name, "1.txt");
  EXPECT_EQ(wide.length, utf16.size());
}

TEST(TextCarving, NothingInsideAFileAlreadyCarvedAndNoTextEndsAnotherFile) {
  // A bitmap whose pixels happen to be text: the scan goes on inside it (its size is a header
  // field) but carves no text there; the text after it is carved. A PDF followed by text
  // sectors is not cut by them.
  auto bmp = testing::Sample("sample.bmp");
  const std::string line = "Pixels that read as words, line after line of them all the way.\n";
  const std::string text = Repeat(line, 40);
  std::copy(text.begin(), text.end(), bmp.begin() + 1024);
  testing::ImageBuilder image;
  const uint64_t bmp_at = image.Place(bmp);
  const uint64_t text_at = image.Place(Text(text));
  image.PlaceRandom(8, 3);

  korvalin::testing::TempDir data, work;
  korvalin::testing::UseScanLogIn(data.path());
  core::ScanLogStore::Instance().StartNewScanFolder();
  korvalin::testing::WriteFileBytes(work / "disk.img", image.bytes());
  CFileTypeRecovery engine;
  ASSERT_EQ(engine.OpenImage(work / "disk.img", 0), kOk);
  disk::SectorDevice device;
  ASSERT_EQ(disk::OpenImageDevice(work / "disk.img", &device), kOk);
  auto fed = testing::FeedSectors(engine, device, 0, device.sector_count);
  ASSERT_EQ(fed.result, kOk);
  core::RecordList list;
  ASSERT_EQ(engine.ListChildren(nullptr, 0, &list), kOk);
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{std::to_string(bmp_at) + ".bmp",
                                             std::to_string(text_at) + ".txt"}));
}

// A disk of 1 TiB of nothing but text.
struct TextDisk {
  int reads = 0;
  static int Read(void* context, uint64_t lba, uint32_t count, uint32_t sector_size, uint8_t* out,
                  uint32_t* sectors_read) {
    ++static_cast<TextDisk*>(context)->reads;
    static const char kLine[] = "every sector of this disk holds words and nothing else 0123\n";
    for (size_t i = 0; i < size_t{count} * sector_size; ++i) {
      out[i] = static_cast<uint8_t>(kLine[(lba * sector_size + i) % (sizeof kLine - 1)]);
    }
    *sectors_read = count;
    return kOk;
  }
};

TEST(TextCarving, ADiskOfNothingButTextGivesFilesOfTheCapAtMost) {
  TextDisk disk;
  SectorSource source{&disk, TextDisk::Read, (uint64_t{1} << 40) / kSector};
  std::vector<uint8_t> first(kSector);
  uint32_t got = 0;
  ASSERT_EQ(source.Read(0, 1, kSector, first.data(), &got), kOk);
  CarvingContext ctx;
  CarvedFile out;
  ASSERT_EQ(IdentifyAndMeasure(ctx, kSector, source, first.data(), kSector, 0, {}, &out), kOk);
  EXPECT_STREQ(out.name, "0.txt");
  EXPECT_EQ(out.length, 64u << 20);
  // The cap's worth is read to measure it and once more to look for headers: no more.
  EXPECT_LE(disk.reads, 2 * (64 << 20) / 65536 + 8);
}

}  // namespace
}  // namespace korvalin::filetype

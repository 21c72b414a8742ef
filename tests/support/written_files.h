// Files as the programs that make them write them by default, which the FAT and NTFS fixture
// images (tools/fixtures/fat_images.sh, ntfs_deleted.sh) hold deleted in the folder "Pictures",
// with the originals kept beside the image. Each must pass the content check of its extension;
// a picture that fails it is left out of the listing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace korvalin::testing {

struct WrittenFile {
  const char* name;
  const char* first_sector;  // what sets its first sector apart
};

inline constexpr WrittenFile kWrittenFiles[] = {
    {"plasma v5 header.bmp", "ImageMagick's default BMP: a 124-byte (v5) info header"},
    {"plasma core header.bmp", "ImageMagick bmp2: a 12-byte (OS/2 1.x) core header"},
    {"plasma info header.bmp", "ImageMagick bmp3: a 40-byte info header"},
    {"testsrc comment first.jpg", "ffmpeg: a comment segment (FF FE) right after FF D8"},
    {"testsrc tables first.jpg", "ffmpeg: a quantisation table (FF DB) right after FF D8"},
    {"testsrc jfif.jpg", "ffmpeg: a JFIF segment (FF E0) right after FF D8"},
    {"DejaVuSans.ttf", "fonts-dejavu-core: table directory sorted by tag, FFTM first"},
};

// Through the korvalin program: `scan --mode deleted --json` lists each written file in
// "Pictures" with its content check passed, and `recover --layout tree` of that folder copies
// each one as `originals` holds it.
inline void ExpectWrittenFilesFromTheCommandLine(const std::filesystem::path& image,
                                                 const std::filesystem::path& originals) {
  TempDir tmp;
  const std::string program =
      "XDG_DATA_HOME=" + ShellQuote((tmp / "data").string()) + " " + ShellQuote(KV_BINARY);
  auto scan = RunShell(program + " scan --mode deleted --json -q " + ShellQuote(image.string()));
  ASSERT_EQ(scan.status, 0) << scan.err;
  std::map<std::string, nlohmann::json> listed;
  std::istringstream lines(scan.out);
  for (std::string line; std::getline(lines, line);) {
    auto entry = nlohmann::json::parse(line);
    if (entry["path"] == "Pictures") listed[entry["name"].get<std::string>()] = entry;
  }
  const std::filesystem::path out = tmp / "out";
  auto rec = RunShell(program + " recover --mode deleted --layout tree -q --to " +
                      ShellQuote(out.string()) + " " + ShellQuote(image.string()) + " Pictures");
  EXPECT_EQ(rec.status, 0) << rec.err;
  for (const auto& file : kWrittenFiles) {
    SCOPED_TRACE(std::string(file.name) + " (" + file.first_sector + ")");
    auto it = listed.find(file.name);
    if (it == listed.end()) {
      ADD_FAILURE() << "not listed by scan";
    } else {
      EXPECT_EQ(it->second["content_ok"], true);
    }
    std::filesystem::path copy = out / "Pictures" / file.name;
    if (!std::filesystem::exists(copy)) {
      ADD_FAILURE() << "not copied by recover";
      continue;
    }
    EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(originals / file.name));
  }
}

}  // namespace korvalin::testing

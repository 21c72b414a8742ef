// Images of every size lose nothing silently: one that ends in a short sector is read to its
// last byte, one cut short says so (scan names the shortfall, recover names each file it cut or
// could not read at all) and leaves no empty file behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFileBytes;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

class ImageSize : public ::testing::Test {
 protected:
  testing::CommandResult Korvalin(const std::string& args) {
    return RunShell("XDG_DATA_HOME=" + ShellQuote((tmp_ / "data").string()) + " " +
                    ShellQuote(KV_BINARY) + " " + args);
  }
  // Files of `folder` that are empty, by name.
  static std::multiset<std::string> EmptyFiles(const fs::path& folder) {
    std::multiset<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file() && e.file_size() == 0) out.insert(e.path().filename().string());
    }
    return out;
  }
  // Names of the files `scan --json` lists with size 0.
  std::multiset<std::string> ListedEmpty(const fs::path& image) {
    std::multiset<std::string> out;
    auto r = Korvalin("scan -q --json " + ShellQuote(image.string()));
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      if (!j["is_dir"].get<bool>() && j["size"].get<uint64_t>() == 0) {
        out.insert(j["name"].get<std::string>());
      }
    }
    return out;
  }
  TempDir tmp_;
};

// A picture carved from the end of a raw image: the image ends a whole sector after it, right
// at its last byte, or inside it.
TEST_F(ImageSize, APictureAtTheEndOfARawImage) {
  ASSERT_EQ(RunShell("convert -seed 2 -size 64x48 plasma:fractal -quality 80 " +
                     ShellQuote((tmp_ / "p.jpg").string()))
                .status,
            0);
  const std::vector<uint8_t> jpeg = ReadFileBytes(tmp_ / "p.jpg");
  ASSERT_GT(jpeg.size() % 512, 300u) << "the picture must end inside a sector";
  const std::vector<uint8_t> before = RandomBytes(80 * 512, 5);
  struct Case {
    const char* name;
    size_t keep;       // bytes of the picture the image holds
    size_t after;      // random bytes after them
    int status;        // 1: recover names the picture as cut
  };
  const Case cases[] = {
      {"n*512: random bytes fill its last sector", jpeg.size(), 512 - jpeg.size() % 512, 0},
      {"n*512+k: the image ends with the picture", jpeg.size(), 0, 0},
      {"cut 300 bytes short", jpeg.size() - 300, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = before;
    image.insert(image.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(c.keep));
    const std::vector<uint8_t> tail = RandomBytes(c.after, 9);
    image.insert(image.end(), tail.begin(), tail.end());
    const fs::path img = tmp_ / "raw.img";
    WriteFileBytes(img, image);
    const fs::path out = tmp_ / "out";
    fs::remove_all(out);
    auto r = Korvalin("recover -q --mode deep --fresh --to " + ShellQuote(out.string()) + " " +
                      ShellQuote(img.string()));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::vector<uint8_t> want(jpeg.begin(),
                                    jpeg.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // A picture the image cuts short is kept under a name that says so, never as 80.jpg.
    EXPECT_EQ(ReadFileBytes(out / "photo" / (c.status == 0 ? "80.jpg" : "80.partial.jpg")), want)
        << r.out;
    EXPECT_EQ(fs::exists(out / "photo" / "80.jpg"), c.status == 0);
    if (c.status != 0) {
      EXPECT_NE(r.out.find("80.jpg: the source ends inside it (an image cut short?): " +
                           std::to_string(c.keep) + " of its "),
                std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(EmptyFiles(out).empty());
  }
}

// File systems whose image was cut short: scan and probe name the shortfall and how many found
// files begin past the end; recover copies what the image holds, names each file it cut or
// could not read at all, and leaves no empty file for those.
TEST_F(ImageSize, VolumesCutShort) {
  struct Case {
    const char* script;
    const char* image;
    uint64_t keep_bytes;
    const char* spans;  // the shortfall as scan and probe say it
    const char* past;   // how many found files begin past the end
  };
  const Case cases[] = {
      {"cli_images.sh", "cli_fat.img", 120 << 10,
       "the volume spans 65536 sectors but the source holds only 240 of them", "3 found files"},
      {"ntfs_deleted.sh", "ntfs_deleted.img", 12 << 20,
       "the volume spans 65536 sectors but the source holds only 24576 of them", " found files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const fs::path full = testing::EnsureFixture(c.script, c.image) / c.image;
    std::vector<uint8_t> bytes = ReadFileBytes(full);
    bytes.resize(c.keep_bytes);
    const fs::path img = tmp_ / "cut.img";
    WriteFileBytes(img, bytes);
    auto probe = Korvalin("probe " + ShellQuote(img.string()));
    EXPECT_NE(probe.err.find(c.spans), std::string::npos) << probe.err;
    auto scan = Korvalin("scan -q " + ShellQuote(img.string()));
    EXPECT_NE(scan.err.find(std::string(c.spans) + " (a copy cut short?): "), std::string::npos)
        << scan.err;
    EXPECT_NE(scan.err.find(c.past), std::string::npos) << scan.err;
    const fs::path out = tmp_ / (std::string(c.image) + ".out");
    auto rec = Korvalin("recover -q --to " + ShellQuote(out.string()) + " " +
                        ShellQuote(img.string()));
    EXPECT_EQ(rec.status, 1) << rec.err;
    EXPECT_NE(rec.out.find("it lies past the end of the source (an image cut short?); nothing of "
                           "it could be read, so no file was written"),
              std::string::npos)
        << rec.out;
    // The only empty files are the ones that were empty on the volume.
    EXPECT_EQ(EmptyFiles(out), ListedEmpty(img));
  }
}

}  // namespace
}  // namespace korvalin

// `recover --mode deep` on the corpus laid out in free space that looks used (random bytes,
// stray bytes after each file, pieces of older files of the same kind in the gaps): every file
// whose format says where it ends comes back byte for byte, text files nearly all of them and
// the rest within their last sector; and `scan --json` tells a picture cut in half from a whole
// one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

struct Placed {
  std::string file;
  std::string extension;
  std::string ends;
  uint64_t start;
  uint64_t size;
};

std::vector<Placed> ReadLayout(const std::filesystem::path& layout) {
  std::vector<Placed> placed;
  std::ifstream in(layout);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Placed p;
    std::string start, size;
    std::getline(fields, p.file, '\t');
    std::getline(fields, p.extension, '\t');
    std::getline(fields, p.ends, '\t');
    std::getline(fields, start, '\t');
    std::getline(fields, size, '\t');
    p.start = std::stoull(start);
    p.size = std::stoull(size);
    placed.push_back(p);
  }
  return placed;
}

// Carved files by start sector, wherever recover put them.
std::map<uint64_t, std::filesystem::path> CarvedFiles(const std::filesystem::path& dir) {
  std::map<uint64_t, std::filesystem::path> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const size_t dot = name.find('.');
    if (dot == 0 || dot == std::string::npos ||
        name.find_first_not_of("0123456789") != dot) {
      continue;
    }
    found.emplace(std::stoull(name.substr(0, dot)), e.path());
  }
  return found;
}

// Whether the sector before `start` of the image is written text to its last byte: a text file
// right after it runs on from it (text has no header that says where one file begins), so it is
// carved as part of that earlier text.
bool FollowsText(const std::vector<uint8_t>& image, uint64_t start) {
  if (start == 0 || start * 512 > image.size()) return false;
  for (size_t i = (start - 1) * 512; i < start * 512; ++i) {
    const uint8_t b = image[i];
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t') return false;
    if (b == 0x7F) return false;
  }
  return true;
}

bool StartsWith(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

TEST(LivedIn, FilesComeBackByteForByteWhateverSurroundsThem) {
  const std::filesystem::path fixtures = testing::EnsureFixture("corpus.sh", "corpus");
  const std::filesystem::path folder = testing::EnsureFixture("lived_in.sh", "lived_in") /
                                       "lived_in";
  const std::vector<Placed> placed = ReadLayout(folder / "lived_in.img.layout.tsv");
  ASSERT_GT(placed.size(), 100u);
  TempDir tmp;
  const std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp / "data").string()) + " ";
  auto r = RunShell(env + ShellQuote(KV_BINARY) + " recover --mode deep --fresh -q --to " +
                    ShellQuote((tmp / "out").string()) + " " +
                    ShellQuote((folder / "lived_in.img").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto carved = CarvedFiles(tmp / "out");

  size_t exact_files = 0, exact_right = 0, text_files = 0, text_right = 0, text_merged = 0;
  const std::vector<uint8_t> image = ReadFileBytes(folder / "lived_in.img");
  for (const Placed& p : placed) {
    if (p.ends != "exact" && p.ends != "text") continue;
    SCOPED_TRACE(p.file + " at sector " + std::to_string(p.start));
    if (p.ends == "text" && FollowsText(image, p.start)) {
      ++text_merged;
      continue;
    }
    const auto original = ReadFileBytes(fixtures / "corpus" / p.file);
    auto it = carved.find(p.start);
    std::vector<uint8_t> copy;
    if (it != carved.end()) copy = ReadFileBytes(it->second);
    EXPECT_EQ(it == carved.end() ? "" : it->second.extension().string(), "." + p.extension);
    if (p.ends == "exact") {
      ++exact_files;
      exact_right += copy == original;
      EXPECT_EQ(copy.size(), original.size());
      EXPECT_TRUE(copy == original);
      continue;
    }
    ++text_files;
    text_right += copy == original;
    // Text is cut within its last sector at worst: a stray byte or two, or its last line.
    const uint64_t last_sector = (original.size() - 1) / 512 * 512;
    EXPECT_GE(copy.size(), last_sector);
    EXPECT_LE(copy.size(), last_sector + 512);
    EXPECT_TRUE(StartsWith(copy, std::vector<uint8_t>(original.begin(),
                                                     original.begin() + last_sector)));
  }
  std::cout << exact_right << " of " << exact_files << " files with a defined end and "
            << text_right << " of " << text_files << " text files came back byte for byte ("
            << text_merged << " more lie right after other text and run on from it)\n";
  EXPECT_EQ(exact_right, exact_files);
  EXPECT_GE(text_right * 10, text_files * 9);
}

TEST(LivedIn, APictureCutInHalfIsListedAsDamaged) {
  const std::filesystem::path fixtures = testing::EnsureFixture("corpus.sh", "corpus");
  const auto whole = ReadFileBytes(fixtures / "corpus" / "image" / "photo_q92.jpg");
  const auto png = ReadFileBytes(fixtures / "corpus" / "image" / "rgb8.png");
  ASSERT_GT(whole.size(), 8192u);
  // A whole picture at sector 0, the first half of the same picture at sector 1000 and of a
  // PNG at 2000, each followed by random bytes, as when the rest was overwritten.
  std::vector<uint8_t> image(3000 * 512);
  uint32_t x = 12345;
  for (auto& b : image) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  std::copy(whole.begin(), whole.end(), image.begin());
  std::copy(whole.begin(), whole.begin() + whole.size() / 2, image.begin() + 1000 * 512);
  std::copy(png.begin(), png.begin() + png.size() / 2, image.begin() + 2000 * 512);
  TempDir tmp;
  testing::WriteFileBytes(tmp / "cut.img", image);
  const std::string env = "XDG_DATA_HOME=" + ShellQuote((tmp / "data").string()) + " ";
  auto r = RunShell(env + ShellQuote(KV_BINARY) + " scan --mode deep --json -q " +
                    ShellQuote((tmp / "cut.img").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  auto line_of = [&](const std::string& name) {
    const size_t at = r.out.find("\"name\":\"" + name + "\"");
    if (at == std::string::npos) return std::string();
    const size_t begin = r.out.rfind('\n', at);
    return r.out.substr(begin == std::string::npos ? 0 : begin + 1,
                        r.out.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
  };
  EXPECT_NE(line_of("0.jpg").find("\"damaged\":false"), std::string::npos) << r.out;
  EXPECT_NE(line_of("1000.jpg").find("\"damaged\":true"), std::string::npos) << r.out;
  EXPECT_NE(line_of("2000.png").find("\"damaged\":true"), std::string::npos) << r.out;
  auto tree = RunShell(env + ShellQuote(KV_BINARY) + " scan --mode deep -q " +
                       ShellQuote((tmp / "cut.img").string()));
  EXPECT_NE(tree.out.find("1000.jpg"), std::string::npos);
  EXPECT_NE(tree.out.find("[damaged]"), std::string::npos) << tree.out;
}

}  // namespace
}  // namespace korvalin

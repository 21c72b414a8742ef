// `korvalin identify` over a corpus of files written by the programs people's files come from
// (tools/fixtures/corpus.sh): every file is named by its type, and every file whose format
// says where it ends is measured to its exact size.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvalin {
namespace {

struct Entry {
  std::string file;
  std::string extension;
  bool exact;
};

std::vector<Entry> ReadManifest(const std::filesystem::path& corpus) {
  std::vector<Entry> entries;
  std::ifstream in(corpus / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Entry e;
    std::string ends;
    std::getline(fields, e.file, '\t');
    std::getline(fields, e.extension, '\t');
    std::getline(fields, ends, '\t');
    e.exact = ends.rfind("exact", 0) == 0;
    entries.push_back(e);
  }
  return entries;
}

// Files whose measured length is known to differ from their size, and why.
const std::map<std::string, std::string> kKnownShort = {};

TEST(IdentifyCorpus, EveryFileIsNamedAndMeasured) {
  const std::filesystem::path corpus = testing::EnsureFixture("corpus.sh", "corpus") / "corpus";
  const std::vector<Entry> entries = ReadManifest(corpus);
  ASSERT_FALSE(entries.empty());
  std::string args = "identify";
  for (const Entry& e : entries) args += " " + testing::ShellQuote((corpus / e.file).string());
  auto r = testing::RunKorvalin(args);
  ASSERT_EQ(r.status, 0) << r.err;

  // One line a file: "PATH: EXT, LENGTH bytes (file is SIZE bytes)".
  std::map<std::string, std::pair<std::string, uint64_t>> found;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string prefix = corpus.string() + "/";
    const size_t colon = line.find(": ");
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos) continue;
    const std::string file = line.substr(prefix.size(), colon - prefix.size());
    const size_t comma = line.find(", ", colon);
    if (comma == std::string::npos) {
      found[file] = {"", 0};
      continue;
    }
    found[file] = {line.substr(colon + 2, comma - colon - 2),
                   std::stoull(line.substr(comma + 2))};
  }

  size_t exact_files = 0;
  size_t exact_right = 0;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.file);
    auto it = found.find(e.file);
    ASSERT_NE(it, found.end()) << r.out;
    EXPECT_EQ(it->second.first, e.extension);
    if (!e.exact) continue;
    ++exact_files;
    const uint64_t size = std::filesystem::file_size(corpus / e.file);
    if (it->second.first == e.extension && it->second.second == size) {
      ++exact_right;
      continue;
    }
    auto known = kKnownShort.find(e.file);
    if (known == kKnownShort.end()) {
      ADD_FAILURE() << "measured " << it->second.second << " of " << size << " bytes";
    }
  }
  std::cout << exact_right << " of " << exact_files << " files with a defined end measured exactly, "
            << entries.size() << " files in all\n";
}

}  // namespace
}  // namespace korvalin

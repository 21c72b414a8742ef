// The quick engines through the command line, on volumes that Linux tools wrote and a user then
// partly emptied (tools/fixtures/oracle_volumes.sh), held against sleuthkit as an independent
// reader: every deleted file and folder that `fls` lists is listed, every file that
// `tsk_recover` restores byte for byte is restored byte for byte, nothing is listed twice and
// no file in use is listed. Each test prints its counts, one line a volume, for the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/categories.h"
#include "support/test_support.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::EnsureFixture;
using testing::ReadFileBytes;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempDir;

struct Volume {
  const char* name;
  bool fat;
};

void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }

constexpr Volume kVolumes[] = {
    {"fat12", true}, {"fat16", true}, {"fat32", true}, {"fat32_2k", true}, {"ntfs", false},
};

fs::path OracleDir() { return EnsureFixture("oracle_volumes.sh", "oracle") / "oracle"; }

// ---------------------------------------------------------------------------------------------
// Paths and names.

using Path = std::vector<std::string>;  // the components of a "/"-separated path

Path SplitPath(const std::string& text) {
  Path parts;
  std::stringstream in(text);
  for (std::string p; std::getline(in, p, '/');) {
    if (!p.empty()) parts.push_back(p);
  }
  return parts;
}

std::string JoinPath(const Path& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

size_t CodePoints(const std::string& s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string DropFirstChar(const std::string& s) {
  size_t i = 1;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return s.substr(std::min(i, s.size()));
}

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// How a name that a tool shows may differ from the name it stands for, beyond being equal.
struct NameRules {
  // FAT: ASCII case does not count (a short name keeps only case bits), and a deletion mark at
  // the start ('!' from korvalin, '_' from sleuthkit) stands for the lost first letter of a
  // deleted short name. The fixture's names never start with either mark.
  bool fat = false;
  // The shown name may be the name cut after a long-name entry (13 UTF-16 units each): the
  // entries holding the rest were taken by a later file.
  bool cut = false;
  // The shown name may carry the "(N)" that a copy gets when its name is already taken.
  bool copy_number = false;
};

bool SameNameExactly(const std::string& shown, const std::string& name, bool fat) {
  if (!fat) return shown == name;
  const std::string a = Lower(shown), b = Lower(name);
  if (a == b) return true;
  const auto marked = [](const std::string& s) {
    return !s.empty() && (s[0] == '!' || s[0] == '_');
  };
  return (marked(a) || marked(b)) && !a.empty() && !b.empty() &&
         DropFirstChar(a) == DropFirstChar(b);
}

bool SameName(const std::string& shown, const std::string& name, const NameRules& rules) {
  std::vector<std::string> forms = {shown};
  static const std::regex numbered(R"(^(.*)\(\d+\)(\.[^.]*)?$)");
  std::smatch m;
  if (rules.copy_number && std::regex_match(shown, m, numbered)) {
    forms.push_back(m[1].str() + m[2].str());
  }
  for (const auto& form : forms) {
    if (SameNameExactly(form, name, rules.fat)) return true;
    if (rules.cut) {
      const std::string a = rules.fat ? Lower(form) : form, b = rules.fat ? Lower(name) : name;
      if (!a.empty() && a.size() < b.size() && CodePoints(a) % 13 == 0 &&
          b.compare(0, a.size(), a) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool SamePath(const Path& shown, const Path& name, const NameRules& rules) {
  if (shown.size() != name.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (!SameName(shown[i], name[i], rules)) return false;
  }
  return true;
}

bool IsLostFolder(const std::string& part) { return part.rfind("LostFolder", 0) == 0; }
bool UnderLostFolder(const Path& p) { return std::any_of(p.begin(), p.end(), IsLostFolder); }

// A file that korvalin could not place hangs under "LostFolder<N>", which stands for one or
// more folders of the path: what lies below it must end the path it stands for.
bool SamePathBelowLostFolder(const Path& shown, const Path& name, const NameRules& rules) {
  auto lost = std::find_if(shown.begin(), shown.end(), IsLostFolder);
  if (lost == shown.end()) return false;
  Path tail(lost + 1, shown.end());
  if (tail.empty() || tail.size() >= name.size()) return false;
  return SamePath(tail, Path(name.end() - static_cast<long>(tail.size()), name.end()), rules);
}

// ---------------------------------------------------------------------------------------------
// What sleuthkit lists: `fls -rdp` lines such as "r/r * 1234:\tDocs/a.txt" (FAT) or
// "-/r * 70-128-2:\tDocs/a.txt" (NTFS): name type / metadata type, "*" for deleted, the entry's
// address, "(realloc)" when the entry's metadata now belongs to another file.

struct FlsEntry {
  bool dir = false;
  bool file = false;
  bool deleted = false;
  bool realloc = false;
  uint64_t inode = 0;
  std::string path;
  Path parts;
  // Under $OrphanFiles (files whose folder sleuthkit could not find) or a file system file.
  bool Hidden() const {
    return std::any_of(parts.begin(), parts.end(),
                       [](const std::string& p) { return !p.empty() && p[0] == '$'; });
  }
  bool Orphan() const { return !parts.empty() && parts[0] == "$OrphanFiles"; }
};

std::vector<FlsEntry> ReadFls(const fs::path& listing) {
  static const std::regex line_re(R"(^(\S)/(\S) (\* )?(\d+)(-\d+-\d+)?( ?\(realloc\))?:\t(.*)$)");
  std::vector<FlsEntry> out;
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) {
      ADD_FAILURE() << "an fls line this test does not understand: " << line;
      continue;
    }
    FlsEntry e;
    const std::string name_type = m[1].str(), meta_type = m[2].str();
    e.dir = name_type == "d" || meta_type == "d";
    e.file = !e.dir && (name_type == "r" || meta_type == "r");
    e.deleted = m[3].matched;
    e.inode = std::stoull(m[4].str());
    e.realloc = m[6].matched;
    e.path = m[7].str();
    e.parts = SplitPath(e.path);
    out.push_back(e);
  }
  return out;
}

// FAT layout, from the boot sector, for turning sleuthkit's entry addresses into sectors.
struct FatLayout {
  uint32_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 1;
  uint64_t root_sector = 0;  // first sector of the root folder
  uint64_t data_sector = 0;  // first sector of cluster 2
  bool fat32 = false;

  // Sleuthkit numbers a FAT directory entry 3 + its place, counted in 32-byte entries from the
  // first sector of the root folder.
  uint64_t EntrySector(uint64_t inode) const {
    return root_sector + (inode - 3) / (bytes_per_sector / 32);
  }
  uint64_t EntryOffset(uint64_t inode) const {
    return EntrySector(inode) * bytes_per_sector + (inode - 3) % (bytes_per_sector / 32) * 32;
  }
};

std::vector<uint8_t> ReadAt(const fs::path& file, uint64_t offset, size_t length) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(length);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b, at) | (static_cast<uint32_t>(Le16(b, at + 2)) << 16);
}

FatLayout ReadFatLayout(const fs::path& image) {
  const std::vector<uint8_t> boot = ReadAt(image, 0, 512);
  FatLayout l;
  if (boot.size() < 512) return l;
  l.bytes_per_sector = Le16(boot, 11);
  l.sectors_per_cluster = boot[13];
  const uint32_t reserved = Le16(boot, 14), fats = boot[16], root_entries = Le16(boot, 17);
  const uint32_t fat16_size = Le16(boot, 22);
  l.fat32 = fat16_size == 0;
  const uint64_t fat_size = l.fat32 ? Le32(boot, 36) : fat16_size;
  const uint64_t root_sectors = (root_entries * 32 + l.bytes_per_sector - 1) / l.bytes_per_sector;
  l.data_sector = reserved + fats * fat_size + root_sectors;
  l.root_sector = l.fat32 ? l.data_sector + (Le32(boot, 44) - 2) * l.sectors_per_cluster
                          : reserved + fats * fat_size;
  return l;
}

// Whether the folder that sleuthkit's entry `inode` names still starts with its "." entry: when
// a later file took its first cluster there is nothing left to list under its name.
bool FatFolderStillThere(const fs::path& image, const FatLayout& l, uint64_t inode) {
  const std::vector<uint8_t> entry = ReadAt(image, l.EntryOffset(inode), 32);
  if (entry.size() < 32) return false;
  uint64_t cluster = Le16(entry, 26) | (l.fat32 ? Le16(entry, 20) << 16 : 0);
  if (cluster < 2) return false;
  const uint64_t sector = l.data_sector + (cluster - 2) * l.sectors_per_cluster;
  const std::vector<uint8_t> first = ReadAt(image, sector * l.bytes_per_sector, 11);
  return first == std::vector<uint8_t>{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
}

// A short name that FAT made up for a long name ("REPORT~1.TXT"): sleuthkit shows it when it
// did not join the deleted long name to its short entry.
bool IsShortAlias(const std::string& name) {
  static const std::regex alias(R"(^[^.~]{1,7}~\d{1,6}(\.[^.]{1,3})?$)");
  return std::regex_match(name, alias);
}

// ---------------------------------------------------------------------------------------------
// What korvalin lists: `scan --json`, one object a line.

struct Listed {
  std::string path;
  Path parts;
  bool dir = false;
  uint64_t meta_lba = 0;
  uint64_t own_id = 0;
  uint64_t record_no = 0;
  uint64_t size = 0;
  std::string Describe() const {
    return "\"" + path + "\" (own_id " + std::to_string(own_id) + ", meta_lba " +
           std::to_string(meta_lba) + ", record_no " + std::to_string(record_no) + ", " +
           std::to_string(size) + " bytes)";
  }
};

// The korvalin program, with saved scans kept in `data` (a folder of the test's own).
std::string Korvalin(const TempDir& data) {
  return "XDG_DATA_HOME=" + ShellQuote((data / "data").string()) + " " + ShellQuote(KV_BINARY);
}

std::vector<Listed> ScanListing(const fs::path& image) {
  TempDir data;
  auto r =
      RunShell(Korvalin(data) + " scan --mode deleted --json -q " + ShellQuote(image.string()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Listed> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    Listed e;
    const std::string folder = j["path"], name = j["name"];
    e.path = folder.empty() ? name : folder + "/" + name;
    e.parts = SplitPath(e.path);
    e.dir = j["is_dir"];
    e.meta_lba = j["meta_lba"];
    e.own_id = j["own_id"];
    e.record_no = j["record_no"];
    e.size = j["size"];
    out.push_back(e);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The files as they were written.

struct Originals {
  fs::path root;
  std::vector<Path> deleted;                     // files that were deleted
  std::vector<Path> live;                        // files still in use
  std::map<size_t, std::vector<uint8_t>> bytes;  // deleted file -> its bytes, read on demand

  const std::vector<uint8_t>& Bytes(size_t i) {
    auto it = bytes.find(i);
    if (it == bytes.end()) it = bytes.emplace(i, ReadFileBytes(root / JoinPath(deleted[i]))).first;
    return it->second;
  }
};

Originals ReadOriginals(const fs::path& dir, const std::string& name) {
  Originals o;
  o.root = dir / (name + ".src");
  std::set<std::string> gone;
  std::ifstream in(dir / (name + ".deleted"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) gone.insert(line);
  }
  for (const auto& e : fs::recursive_directory_iterator(o.root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(o.root).string();
    (gone.count(rel) ? o.deleted : o.live).push_back(SplitPath(rel));
  }
  EXPECT_EQ(o.deleted.size(), gone.size()) << "the originals of " << name << " are incomplete";
  return o;
}

std::vector<size_t> MatchingOriginals(const Path& shown, const std::vector<Path>& originals,
                                      const NameRules& rules, bool below_lost_folder) {
  std::vector<size_t> out;
  for (size_t i = 0; i < originals.size(); ++i) {
    if (below_lost_folder ? SamePathBelowLostFolder(shown, originals[i], rules)
                          : SamePath(shown, originals[i], rules)) {
      out.push_back(i);
    }
  }
  return out;
}

// The deleted originals that a tool restored byte for byte into `root` (a folder tree that
// mirrors the volume; what lies under `skip` is left out), and for each original what was
// restored in its place.
struct Restores {
  std::set<size_t> identical;
  std::set<size_t> identical_below_lost_folder;
  std::map<size_t, std::vector<fs::path>> attempts;
  size_t files = 0;
};

Restores CompareRestores(const fs::path& root, const std::string& skip, Originals* originals,
                         const NameRules& rules) {
  Restores r;
  if (!fs::exists(root)) return r;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const Path shown = SplitPath(e.path().lexically_relative(root).string());
    if (!skip.empty() && shown[0] == skip) continue;
    ++r.files;
    const bool lost = UnderLostFolder(shown);
    for (size_t i : MatchingOriginals(shown, originals->deleted, rules, lost)) {
      r.attempts[i].push_back(e.path());
      if (e.file_size() == originals->Bytes(i).size() &&
          ReadFileBytes(e.path()) == originals->Bytes(i)) {
        (lost ? r.identical_below_lost_folder : r.identical).insert(i);
      }
    }
  }
  return r;
}

std::string HowItDiffers(const fs::path& copy, const std::vector<uint8_t>& want) {
  const std::vector<uint8_t> got = ReadFileBytes(copy);
  size_t same = 0;
  while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
  std::ostringstream s;
  s << copy.filename().string() << ": " << got.size() << " of " << want.size() << " bytes, ";
  if (same == got.size() && same < want.size()) {
    s << "cut short";
  } else {
    s << "first difference at byte " << same;
  }
  return s.str();
}

void PrintCounts(const std::string& line) {
  std::printf("[  COUNTS  ] %s\n", line.c_str());
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------

class OracleTest : public ::testing::TestWithParam<Volume> {
 protected:
  void SetUp() override {
    dir_ = OracleDir();
    image_ = dir_ / (std::string(GetParam().name) + ".img");
    fls_ = ReadFls(dir_ / (std::string(GetParam().name) + ".img.fls"));
    ASSERT_FALSE(fls_.empty());
    if (GetParam().fat) layout_ = ReadFatLayout(image_);
  }
  std::string Name() const { return GetParam().name; }
  // fls's name against korvalin's: fls may show a long name cut after an entry, where its
  // reassembly stops at a deleted entry's sequence byte.
  NameRules ListRules() const { return {GetParam().fat, true, false}; }
  // A restored file's path against the original's.
  NameRules RestoreRules() const { return {GetParam().fat, true, true}; }

  // Korvalin's files that stand for fls's `entry` by its on-disk identity: on NTFS its MFT
  // record; on FAT the sector of its short entry and its name (where fls shows a short alias,
  // the alias's extension), with `same_folder` also its folder path.
  std::vector<const Listed*> SameEntry(const FlsEntry& entry, const std::vector<Listed>& listed,
                                       bool same_folder) const {
    std::vector<const Listed*> out;
    const Path folder(entry.parts.begin(), entry.parts.end() - 1);
    const std::string& name = entry.parts.back();
    for (const auto& k : listed) {
      if (k.dir) continue;
      if (!GetParam().fat) {
        if (k.own_id == entry.inode) out.push_back(&k);
        continue;
      }
      const Path k_folder(k.parts.begin(), k.parts.end() - 1);
      const bool same_name = IsShortAlias(name) ? Upper(Extension(k.parts.back())).substr(0, 3) ==
                                                      Upper(Extension(name))
                                                : SameName(name, k.parts.back(), ListRules());
      if (k.meta_lba == layout_.EntrySector(entry.inode) && same_name &&
          (!same_folder || SamePath(folder, k_folder, ListRules()))) {
        out.push_back(&k);
      }
    }
    return out;
  }

  fs::path dir_;
  fs::path image_;
  std::vector<FlsEntry> fls_;
  FatLayout layout_;
};

// Every deleted file that fls lists under a path is listed by korvalin under the same path, or
// below a lost folder. Files that fls only knows as orphans, and entries whose metadata was
// taken by another file, are left out; so is a picture whose first sector a later file
// overwrote, which korvalin's content check keeps out of the listing on purpose.
TEST_P(OracleTest, ListsTheDeletedFilesThatFlsLists) {
  const auto listed = ScanListing(image_);
  std::vector<Listed> files;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(files),
               [](const Listed& k) { return !k.dir; });
  Originals originals = ReadOriginals(dir_, Name());
  size_t wanted = 0, reallocated = 0, by_path = 0, by_entry = 0, lost = 0, pictures = 0,
         missing = 0;
  // Korvalin's files that stand for one of fls's; `mark` tells whether any does.
  std::vector<bool> accounted(files.size());
  auto mark = [&](const auto& stands_for) {
    bool any = false;
    for (size_t i = 0; i < files.size(); ++i) {
      if (stands_for(files[i])) accounted[i] = any = true;
    }
    return any;
  };
  std::vector<const FlsEntry*> fls_orphans;
  for (const auto& f : fls_) {
    if (!f.file || !f.deleted) continue;
    if (f.Hidden()) {
      if (f.Orphan()) fls_orphans.push_back(&f);
      continue;
    }
    if (f.realloc) {
      ++reallocated;
      continue;
    }
    ++wanted;
    if (mark([&](const Listed& k) { return SamePath(f.parts, k.parts, ListRules()); })) {
      ++by_path;
      continue;
    }
    if (GetParam().fat && IsShortAlias(f.parts.back())) {
      const auto same = SameEntry(f, files, true);
      if (mark([&](const Listed& k) { return std::count(same.begin(), same.end(), &k) > 0; })) {
        ++by_entry;
        continue;
      }
    }
    if (mark([&](const Listed& k) {
          return SamePathBelowLostFolder(k.parts, f.parts, ListRules());
        })) {
      ++lost;
      continue;
    }
    // A picture left out by the content check: what sleuthkit restores from its first cluster
    // no longer starts as the original did.
    if (std::string(core::CategoryOfName(f.parts.back())) == "photo") {
      const fs::path restored = dir_ / (Name() + ".tsk") / f.path;
      bool overwritten = false;
      for (size_t i : MatchingOriginals(f.parts, originals.deleted, ListRules(), false)) {
        const auto& want = originals.Bytes(i);
        const size_t n = std::min<size_t>(512, want.size());
        overwritten |=
            fs::exists(restored) &&
            ReadAt(restored, 0, n) != std::vector<uint8_t>(want.begin(), want.begin() + n);
      }
      if (overwritten) {
        ++pictures;
        continue;
      }
    }
    ++missing;
    std::string seen;
    for (const Listed* k : SameEntry(f, files, false)) seen += "\n    listed as " + k->Describe();
    ADD_FAILURE() << Name() << ": not listed: \"" << f.path << "\" (fls entry " << f.inode << ")"
                  << (seen.empty() ? "\n    nothing listed for that entry" : seen);
  }
  // What korvalin lists beyond: files that fls shows only as orphans (by name), and others.
  size_t beyond = 0, beyond_orphans = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (accounted[i]) continue;
    ++beyond;
    beyond_orphans += std::any_of(fls_orphans.begin(), fls_orphans.end(), [&](const FlsEntry* f) {
      return SameName(f->parts.back(), files[i].parts.back(), ListRules());
    });
  }
  PrintCounts(Name() + " list: fls lists " + std::to_string(wanted) + " deleted files (and " +
              std::to_string(fls_orphans.size()) + " orphans, " + std::to_string(reallocated) +
              " reallocated, not counted); korvalin lists " + std::to_string(files.size()) +
              " files; found " + std::to_string(by_path) + " by path, " + std::to_string(by_entry) +
              " by entry (fls shows a short alias), " + std::to_string(lost) +
              " below a lost folder; " + std::to_string(pictures) +
              " pictures left out by the content check; " + std::to_string(missing) +
              " missing; korvalin lists " + std::to_string(beyond) + " files beyond those (" +
              std::to_string(beyond_orphans) + " named as an fls orphan)");
  EXPECT_GT(wanted, 0u);
}

// Every deleted folder that fls lists under a path is listed as a folder by korvalin, empty or
// not; on FAT unless a later file took its first cluster (nothing is left to list then).
TEST_P(OracleTest, ListsTheDeletedFoldersThatFlsLists) {
  const auto listed = ScanListing(image_);
  size_t wanted = 0, found = 0, overwritten = 0;
  for (const auto& f : fls_) {
    if (!f.dir || !f.deleted || f.Hidden() || f.realloc) continue;
    ++wanted;
    const bool here = std::any_of(listed.begin(), listed.end(), [&](const Listed& k) {
      return k.dir && (SamePath(f.parts, k.parts, ListRules()) ||
                       SamePathBelowLostFolder(k.parts, f.parts, ListRules()));
    });
    if (here) {
      ++found;
    } else if (GetParam().fat && !FatFolderStillThere(image_, layout_, f.inode)) {
      ++overwritten;
    } else {
      ADD_FAILURE() << Name() << ": folder not listed: \"" << f.path << "\" (fls entry " << f.inode
                    << ")";
    }
  }
  PrintCounts(Name() + " folders: fls lists " + std::to_string(wanted) +
              " deleted folders; korvalin lists " + std::to_string(found) + " of them; " +
              std::to_string(overwritten) + " whose first cluster a later file took");
}

// Korvalin restores byte for byte at least as many deleted files as tsk_recover, and every one
// that tsk_recover restores byte for byte. A restored file counts for the original at its path
// (a deletion mark, a long name cut after an entry and a copy number allowed for); below a lost
// folder, for an original whose path ends the same way.
TEST_P(OracleTest, RestoresEveryFileThatTskRecoverRestores) {
  Originals originals = ReadOriginals(dir_, Name());
  const Restores tsk =
      CompareRestores(dir_ / (Name() + ".tsk"), "$OrphanFiles", &originals, RestoreRules());
  TempDir out;
  auto r = RunShell(Korvalin(out) + " recover --layout tree -q --to " +
                    ShellQuote((out / "tree").string()) + " " + ShellQuote(image_.string()));
  const Restores ours = CompareRestores(out / "tree", "", &originals, RestoreRules());
  std::set<size_t> ours_all = ours.identical;
  ours_all.insert(ours.identical_below_lost_folder.begin(), ours.identical_below_lost_folder.end());
  for (size_t i : tsk.identical) {
    if (ours_all.count(i)) continue;
    std::string how;
    if (auto it = ours.attempts.find(i); it != ours.attempts.end()) {
      for (const auto& copy : it->second) how += "\n    " + HowItDiffers(copy, originals.Bytes(i));
    }
    ADD_FAILURE() << Name() << ": restored byte for byte by tsk_recover but not by korvalin: \""
                  << JoinPath(originals.deleted[i]) << "\""
                  << (how.empty() ? "\n    korvalin restored nothing at that path" : how);
  }
  EXPECT_GE(ours_all.size(), tsk.identical.size());
  size_t ours_only = 0;
  for (size_t i : ours_all) ours_only += tsk.identical.count(i) == 0;
  size_t failed = 0;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) failed += line.find(": ") != std::string::npos;
  PrintCounts(Name() + " restore: " + std::to_string(originals.deleted.size()) +
              " files were deleted; restored byte for byte by tsk_recover " +
              std::to_string(tsk.identical.size()) + " (of " + std::to_string(tsk.files) +
              " files it wrote), by korvalin " + std::to_string(ours_all.size()) + " (of " +
              std::to_string(ours.files) + " files it wrote; " +
              std::to_string(ours.identical_below_lost_folder.size()) + " below a lost folder, " +
              std::to_string(ours_only) + " that tsk_recover did not restore); korvalin exit " +
              std::to_string(r.status) + ", " + std::to_string(failed) + " lines on stderr");
}

// No file is listed twice: not the same path more often than fls lists it, and not the same
// directory entry (FAT) or MFT record (NTFS) more often than fls lists that entry.
TEST_P(OracleTest, ListsNoFileTwice) {
  const auto listed = ScanListing(image_);
  std::map<std::string, std::vector<const Listed*>> by_path;
  std::map<std::string, std::vector<const Listed*>> by_entry;
  for (const auto& k : listed) {
    if (k.dir) continue;
    by_path[k.path].push_back(&k);
    const std::string entry = GetParam().fat
                                  ? std::to_string(k.meta_lba) + "/" + std::to_string(k.own_id) +
                                        "/" + std::to_string(k.size) + "/" + Lower(k.parts.back())
                                  : std::to_string(k.own_id);
    by_entry[entry].push_back(&k);
  }
  size_t twice = 0;
  auto report = [&](const std::string& what, const std::vector<const Listed*>& all,
                    size_t fls_count) {
    if (all.size() <= std::max<size_t>(1, fls_count)) return;
    ++twice;
    std::string which;
    for (const Listed* k : all) which += "\n    " + k->Describe();
    ADD_FAILURE() << Name() << ": " << what << " listed " << all.size()
                  << " times (fls: " << fls_count << ")" << which;
  };
  for (const auto& [path, all] : by_path) {
    const size_t in_fls =
        static_cast<size_t>(std::count_if(fls_.begin(), fls_.end(), [&](const FlsEntry& f) {
          return f.file && f.deleted && SamePath(f.parts, all[0]->parts, ListRules());
        }));
    report("\"" + path + "\"", all, in_fls);
  }
  for (const auto& [entry, all] : by_entry) {
    const Listed& k = *all[0];
    const size_t in_fls =
        static_cast<size_t>(std::count_if(fls_.begin(), fls_.end(), [&](const FlsEntry& f) {
          if (!f.file || !f.deleted) return false;
          if (!GetParam().fat) return f.inode == k.own_id;
          return layout_.EntrySector(f.inode) == k.meta_lba &&
                 SameName(f.parts.back(), k.parts.back(), ListRules());
        }));
    report("the entry of \"" + k.path + "\"", all, in_fls);
  }
  PrintCounts(Name() + " twice: " + std::to_string(by_path.size()) + " paths of files listed, " +
              std::to_string(twice) + " listed more often than fls lists them");
}

// A file still in use is not listed: no listed file stands for a live original unless a
// deleted original or a deleted fls entry has that path too.
TEST_P(OracleTest, ListsNoFileInUse) {
  const auto listed = ScanListing(image_);
  Originals originals = ReadOriginals(dir_, Name());
  size_t in_use = 0;
  for (const auto& k : listed) {
    if (k.dir || UnderLostFolder(k.parts)) continue;
    if (MatchingOriginals(k.parts, originals.live, RestoreRules(), false).empty()) continue;
    if (!MatchingOriginals(k.parts, originals.deleted, RestoreRules(), false).empty()) continue;
    const bool deleted_in_fls = std::any_of(fls_.begin(), fls_.end(), [&](const FlsEntry& f) {
      return f.deleted && SamePath(f.parts, k.parts, ListRules());
    });
    if (deleted_in_fls) continue;
    ++in_use;
    ADD_FAILURE() << Name() << ": lists a file in use: " << k.Describe();
  }
  PrintCounts(Name() + " in use: " + std::to_string(originals.live.size()) + " files in use, " +
              std::to_string(in_use) + " of them listed");
}

INSTANTIATE_TEST_SUITE_P(Volumes, OracleTest, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Volume>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace korvalin

#include "core/safe_name.h"

#include <algorithm>

#include "platform/platform.h"

namespace korvalin::core {

namespace {

constexpr std::string_view kPartSuffix = ".korvalin-part";

// The longest prefix of `text` of at most `limit` bytes that does not end inside a character.
std::string_view CutAtCharacter(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace

std::string SafeComponent(std::string_view name) {
  if (name.empty() || name == ".") return "_";
  if (name == "..") return "__";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  if (out.size() > kMaxComponentBytes) {
    size_t dot = out.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && out.size() - dot <= 16) ext = out.substr(dot);
    std::string stem = out.substr(0, out.size() - ext.size());
    out = std::string(CutAtCharacter(stem, kMaxComponentBytes - ext.size())) + ext;
  }
  if (out.ends_with(kPartSuffix)) out[out.size() - kPartSuffix.size()] = '_';
  return out;
}

std::string PartName(const std::string& name) {
  return std::string(CutAtCharacter(name, kMaxComponentBytes - kPartSuffix.size())) +
         std::string(kPartSuffix);
}

std::string PartialName(const std::string& name) {
  constexpr std::string_view kPartial = ".partial";
  size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0 && name.size() - dot <= 16;
  std::string stem = has_ext ? name.substr(0, dot) : name;
  std::string ext = has_ext ? name.substr(dot) : "";
  const size_t room = kMaxComponentBytes - kPartial.size() - ext.size();
  return std::string(CutAtCharacter(stem, room)) + std::string(kPartial) + ext;
}

std::string NumberedName(const std::string& name, int n) {
  size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0;
  std::string stem = has_ext ? name.substr(0, dot) : name;
  std::string ext = has_ext ? name.substr(dot) : "";
  std::string suffix = "(" + std::to_string(n) + ")" + ext;
  if (stem.size() + suffix.size() > kMaxComponentBytes) {
    stem = std::string(CutAtCharacter(stem, kMaxComponentBytes > suffix.size()
                                                ? kMaxComponentBytes - suffix.size()
                                                : 0));
  }
  return stem + suffix;
}

std::filesystem::path FreePath(const std::filesystem::path& folder, const std::string& name,
                               const std::function<bool(const std::filesystem::path&)>& taken,
                               TakenNames* names) {
  std::filesystem::path p = folder / name;
  if (!taken(p)) return p;
  int* next = names != nullptr ? &names->next[p.native()] : nullptr;
  int n = next != nullptr ? std::max(1, *next) : 1;
  for (p = folder / NumberedName(name, n); taken(p); p = folder / NumberedName(name, ++n)) {
  }
  if (next != nullptr) *next = n + 1;
  return p;
}

int SeparatorCount(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (s.empty()) return 0;
  int n = 0;
  for (size_t i = 0; i + 1 < s.size(); ++i) n += s[i] == '/';
  return n;
}

std::filesystem::path FreeDestination(const std::filesystem::path& folder, const std::string& name,
                                      TakenNames* names) {
  // Only names given out by this run count here. What stands on the disk is the copy-out's
  // to judge, file by file: a link or another file there is a name taken, the same file
  // copied whole by an earlier run is not copied again, and a folder is gone into.
  std::filesystem::path p = FreePath(
      folder, name,
      [&](const std::filesystem::path& c) { return names->placed.count(c.native()) != 0; },
      names);
  names->placed.insert(p.native());
  return p;
}

}  // namespace korvalin::core

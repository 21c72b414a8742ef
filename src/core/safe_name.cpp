#include "core/safe_name.h"

#include <algorithm>

#include "core/destination.h"

#include "platform/platform.h"

namespace korvalin::core {

namespace {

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
  return out;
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
  std::filesystem::path link;
  std::filesystem::path p = FreePath(
      folder, name,
      [&](const std::filesystem::path& c) {
        if (names->placed.count(c.native()) != 0) return true;
        if (!platform::Exists(c)) return false;
        if (link.empty() && platform::IsLink(c)) link = c;
        return true;
      },
      names);
  names->placed.insert(p.native());
  // A link where the copy was to go is a name taken, never a way in; the run's summary says so.
  if (!link.empty() && CurrentDestination() != nullptr) CurrentDestination()->NoteLink(link, p);
  return p;
}

}  // namespace korvalin::core

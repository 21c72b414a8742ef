/*
 * Reads and writes INI-style profile files and holds the text tables of the current language.
 * ReadProfileFile parses sections of key=text pairs, and WriteProfileString rewrites one key of a
 * file while keeping its other lines. LanguageTable uses both: Load reads the chosen language name
 * from the settings file, lists the languages there are and loads that language's file, and
 * SetLanguage writes a new name and then loads again. The tables sit behind a mutex, so Text,
 * Section, current and available can be called from more than one thread.
 */
#include "gui/language_table.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

namespace korvalin::gui {

namespace {

constexpr const char* kDefaultLanguage = "English";
// The longest language name read from the settings file.
constexpr size_t kMaxLanguageName = 64;

std::string Trim(const std::string& s) {
  // Only spaces, tabs and carriage returns are trimmed, and a line made of nothing else gives an
  // empty string.
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "[Name]" → "Name"; empty for any other line.
std::string SectionName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return {};
  return Trim(t.substr(1, t.size() - 2));
}

std::filesystem::path ExecutableDir() {
  const std::filesystem::path exe = platform::ExecutablePath();
  std::error_code ec;
  // With no known executable path this falls back to the working directory, and if that fails too
  // the result is an empty path.
  return exe.empty() ? std::filesystem::current_path(ec) : exe.parent_path();
}

}  // namespace

ProfileSections ReadProfileFile(const std::filesystem::path& path) {
  ProfileSections out;
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty result, not an error.
  if (!in) return out;
  std::string line;
  std::string section;
  bool first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte-order mark before the first line.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (std::string name = SectionName(t); !name.empty()) {
      section = name;
      // A section header creates its section even when no keys follow it, and a repeated header
      // adds to the same section.
      out[section];
      continue;
    }
    const size_t eq = line.find('=');
    // Lines before the first section header, and lines without '=', are ignored.
    if (section.empty() || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    auto& entries = out[section];
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const auto& kv) { return kv.first == key; })) {
      // The key is trimmed but the text keeps its spaces. Only the first occurrence of a key in a
      // section is kept, so "a=1" followed by "a=2" keeps 1.
      entries.emplace_back(key, line.substr(eq + 1));
    }
  }
  return out;
}

bool WriteProfileString(const std::filesystem::path& path, const std::string& section,
                        const std::string& key, const std::string& text) {
  std::vector<std::string> lines;
  {
    // A missing file reads as no lines, and the write then creates the file.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  // Find the section, then the key inside it; add what is missing.
  size_t at = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (SectionName(lines[i]) == section) {
      at = i;
      break;
    }
  }
  const std::string entry = key + "=" + text;
  if (at == lines.size()) {
    // A blank line is put between the new section and any non-blank text before it.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    lines.push_back(entry);
  } else {
    size_t end = at + 1;
    while (end < lines.size() && SectionName(lines[end]).empty()) ++end;
    bool replaced = false;
    for (size_t i = at + 1; i < end && !replaced; ++i) {
      const size_t eq = lines[i].find('=');
      if (eq != std::string::npos && Trim(lines[i].substr(0, eq)) == key) {
        lines[i] = entry;
        replaced = true;
      }
    }
    if (!replaced) {
      // After the section's last entry, before the blank lines that end it.
      size_t put = end;
      while (put > at + 1 && Trim(lines[put - 1]).empty()) --put;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(put), entry);
    }
  }
  // The settings folder is the user's: one that someone else turned into a link to a place of
  // theirs is not written to.
  if (!platform::LinksBelowAreOwn(path.parent_path().parent_path(), path)) return false;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // A side file is written and then renamed over the target, so the file is replaced as a whole
  // instead of being rewritten in place.
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << '\n';
    out.flush();
    if (!out) return false;
  }
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

LanguageTable& LanguageTable::Instance() {
  // Built on first use from the default paths, and the constructor loads it.
  static LanguageTable table(DefaultSettingsPath(), DefaultLanguagesDir());
  return table;
}

LanguageTable::LanguageTable(std::filesystem::path settings, std::filesystem::path languages_dir)
    : settings_(std::move(settings)), languages_dir_(std::move(languages_dir)) {
  Load();
}

std::filesystem::path LanguageTable::DefaultSettingsPath() {
  std::filesystem::path base;
  // XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise $HOME/.config is used, or
  // /tmp when HOME is empty, with korvalin/config.ini added in each case.
  if (const std::string x = platform::EnvironmentValue("XDG_CONFIG_HOME"); x.starts_with('/')) {
    base = x;
  } else if (const std::string home = platform::EnvironmentValue("HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return base / "korvalin" / "config.ini";
}

std::filesystem::path LanguageTable::DefaultLanguagesDir() {
  // KORVALIN_LANGUAGES wins when it is set. Otherwise a Languages folder next to the executable is
  // used, or else ../share/korvalin/Languages from it, so an executable in /usr/bin finds
  // /usr/share/korvalin/Languages.
  if (const std::string dir = platform::EnvironmentValue("KORVALIN_LANGUAGES"); !dir.empty()) {
    return dir;
  }
  const std::filesystem::path dir = ExecutableDir();
  std::error_code ec;
  if (std::filesystem::is_directory(dir / "Languages", ec)) return dir / "Languages";
  return (dir / ".." / "share" / "korvalin" / "Languages").lexically_normal();
}

void LanguageTable::Load() {
  const ProfileSections settings = ReadProfileFile(settings_);
  std::string name = kDefaultLanguage;
  if (auto it = settings.find("DefaultLanguage"); it != settings.end()) {
    for (const auto& [key, text] : it->second) {
      // The name is trimmed and cut to kMaxLanguageName bytes, and a blank Default keeps the
      // default language.
      if (key == "Default" && !Trim(text).empty()) name = Trim(text).substr(0, kMaxLanguageName);
    }
  }
  // A name is a file in the languages folder, never a path elsewhere.
  if (name.find('/') != std::string::npos || name.starts_with(".")) name = kDefaultLanguage;
  std::vector<std::string> available;
  if (auto it = settings.find("Languages"); it != settings.end()) {
    for (const auto& [key, text] : it->second) available.push_back(key);
  }
  // With no [Languages] section, the list is the stems of the .ini files in the folder, sorted; a
  // missing folder gives an empty list.
  if (available.empty()) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(languages_dir_, ec)) {
      if (entry.path().extension() == ".ini") available.push_back(entry.path().stem().string());
    }
    std::sort(available.begin(), available.end());
  }
  std::map<std::string, std::map<std::string, std::string>> sections;
  // A missing language file leaves the sections empty, so every Text lookup returns an empty
  // string.
  for (const auto& [section, entries] : ReadProfileFile(languages_dir_ / (name + ".ini"))) {
    auto& map = sections[section];
    for (const auto& [key, text] : entries) map.emplace(key, text);
  }
  // The files are read before the lock is taken, and the lock is held only to swap in the results,
  // so readers see either all of the old tables or all of the new ones.
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = name;
  available_ = std::move(available);
  sections_ = std::move(sections);
}

std::map<std::string, std::string> LanguageTable::Section(const std::string& section) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sections_.find(section);
  // A copy is returned, so the caller's map stays valid after a later Load.
  return it == sections_.end() ? std::map<std::string, std::string>() : it->second;
}

std::string LanguageTable::Text(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sections_.find(section);
  if (it == sections_.end()) return {};
  auto text = it->second.find(key);
  return text == it->second.end() ? std::string() : text->second;
}

bool LanguageTable::SetLanguage(const std::string& name) {
  // A failed write leaves the loaded language unchanged.
  if (!WriteProfileString(settings_, "DefaultLanguage", "Default", name)) return false;
  Load();
  return true;
}

std::string LanguageTable::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_;
}

std::vector<std::string> LanguageTable::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

// Message keys are looked up in the "Messages" section, and an unknown key gives an empty string.
std::string Msg(const std::string& key) { return LanguageTable::Instance().Text("Messages", key); }

}  // namespace korvalin::gui

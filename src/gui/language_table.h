// The language table: every text the desktop program shows comes from a language file, looked up
// by section and key ("Messages"/"MSG0505", or a window's section and a control's object name).
// The settings file names the current language; switching it rewrites that file and reloads.
//
// Files are profile files: "[Section]" lines open a section, every other line "key=text" (split
// at its first "="); blank lines and lines starting with ";" or "#" are skipped. Texts are UTF-8.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvalin::gui {

// A profile file's sections, each a map from key to text, in the file's order of keys.
using ProfileSections = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Reads a profile file; an unreadable file gives no sections. A key met twice in one section
// keeps its first text, as the system's profile reader does.
ProfileSections ReadProfileFile(const std::filesystem::path& path);
// Sets `key` of `section` to `text` in the profile file, keeping every other line as it stands;
// the file (and its folder) is created when missing. Written through a temporary file and a
// rename. False when it cannot be written.
bool WriteProfileString(const std::filesystem::path& path, const std::string& section,
                        const std::string& key, const std::string& text);

class LanguageTable {
 public:
  // The process-wide table, loaded on first use from the default places (DefaultSettingsPath,
  // DefaultLanguagesDir).
  static LanguageTable& Instance();
  // A table over the given places (tests, and Instance).
  LanguageTable(std::filesystem::path settings, std::filesystem::path languages_dir);

  // "$XDG_CONFIG_HOME/korvalin/config.ini" (XDG_CONFIG_HOME defaults to ~/.config).
  static std::filesystem::path DefaultSettingsPath();
  // $KORVALIN_LANGUAGES when set; else the "Languages" folder beside the executable (a build
  // tree), else "../share/korvalin/Languages" from it (an installed program).
  static std::filesystem::path DefaultLanguagesDir();

  // The key-to-text map of a section; empty when the section is missing.
  std::map<std::string, std::string> Section(const std::string& section) const;
  // One text; empty when the section or key is missing.
  std::string Text(const std::string& section, const std::string& key) const;
  // Writes `name` as the current language into the settings file, then reloads the current
  // language's name and its whole file. False when the settings file cannot be written.
  bool SetLanguage(const std::string& name);

  std::string current() const;
  // The settings file's "Languages" entries in file order, or, when it has none, the names of
  // the language files found in the languages folder, sorted.
  std::vector<std::string> available() const;
  const std::filesystem::path& languages_dir() const { return languages_dir_; }
  const std::filesystem::path& settings_path() const { return settings_; }

 private:
  void Load();

  std::filesystem::path settings_;
  std::filesystem::path languages_dir_;
  mutable std::mutex mutex_;
  std::string current_;
  std::vector<std::string> available_;
  std::map<std::string, std::map<std::string, std::string>> sections_;
};

// A message text: LanguageTable::Instance().Text("Messages", key).
std::string Msg(const std::string& key);

}  // namespace korvalin::gui

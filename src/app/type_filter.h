// The --types option: a comma list of photo,audio,video,document,archive,other.
#pragma once

#include <set>
#include <string>

namespace korvalin::app {

inline const char* const kCategoryNames[] = {"photo", "audio", "video",
                                             "document", "archive", "other"};

struct TypeFilter {
  std::set<std::string> categories;  // empty: all
  bool All() const { return categories.empty() || categories.size() == 6; }
  bool Allows(const std::string& category) const {
    return All() || categories.count(category) != 0;
  }
};

// False with a message for an unknown category.
bool ParseTypes(const std::string& text, TypeFilter* filter, std::string* error);

}  // namespace korvalin::app

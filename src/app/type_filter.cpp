#include "app/type_filter.h"

#include "core/categories.h"

namespace korvalin::app {

std::string TypeFilter::TypeList() const {
  std::string list;
  auto add = [&](std::string_view part) {
    if (!list.empty()) list += '|';
    list += part;
  };
  if (Allows("photo")) add(core::kPhotoList);
  if (Allows("audio")) add(core::kAudioList);
  if (Allows("video")) add(core::kVideoList);
  if (Allows("document")) add(core::kOfficeList);
  if (Allows("archive")) add(core::kArchiveList);
  if (Allows("other")) add(core::kOtherToken);
  return list;
}

bool ParseTypes(const std::string& text, TypeFilter* filter, std::string* error) {
  filter->categories.clear();
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    bool known = false;
    for (const char* c : kCategoryNames) known = known || item == c;
    if (!known) {
      *error = "unknown type '" + item +
               "' (expected a comma list of photo,audio,video,document,archive,other)";
      return false;
    }
    filter->categories.insert(item);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

}  // namespace korvalin::app

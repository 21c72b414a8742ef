/*
 * Splits a --types value on commas and accepts each piece only when it equals one of
 * kCategoryNames, gathering the pieces into the filter's set, so repeats collapse.
 */
#include "app/type_filter.h"

namespace korvalin::app {

bool ParseTypes(const std::string& text, TypeFilter* filter, std::string* error) {
  filter->categories.clear();
  size_t pos = 0;
  // The `<=` lets an empty text or a trailing comma produce an empty item, which is then rejected
  // as unknown.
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

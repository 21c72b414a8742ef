#include "core/found_file_record.h"

#include <cstring>

namespace korvalin::core {

void SetRecordName(FoundFileRecord* record, std::string_view name) {
  size_t n = name.size();
  if (n > kNameSize - 1) {
    n = kNameSize - 1;
    // Step back over continuation bytes so that no character is cut in half.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(record->Name, name.data(), n);
  std::memset(record->Name + n, 0, kNameSize - n);
}

std::string_view NameExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

std::string LostFolderName(uint32_t number) { return "LostFolder" + std::to_string(number); }

}  // namespace korvalin::core

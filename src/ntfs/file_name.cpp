#include "ntfs/file_name.h"

#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"

namespace korvalin::ntfs {

namespace {
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

std::string Utf16ToUtf8(const uint8_t* text, size_t units) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = le16(text, 2 * i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t low = le16(text, 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(&out, u);
  }
  return out;
}

bool ParseFileName(const AttributeView& attribute, FileName* out) {
  const uint8_t* v;
  uint32_t len;
  if (!attribute.ResidentValue(&v, &len) || len < kFnName) return false;
  uint32_t units = v[kFnNameLength];
  if (units == 0 || kFnName + 2 * units > len) return false;
  out->parent = static_cast<uint32_t>(le64(v, kFnParent));
  out->created = le64(v, kFnCreated);
  out->modified = le64(v, kFnModified);
  out->accessed = le64(v, kFnAccessed);
  out->real_size = le64(v, kFnRealSize);
  out->name_space = v[kFnNamespace];
  out->name = Utf16ToUtf8(v + kFnName, units);
  return true;
}

}  // namespace korvalin::ntfs

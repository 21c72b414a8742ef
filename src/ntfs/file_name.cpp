#include "ntfs/file_name.h"

#include "core/unicode.h"
#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"

namespace korvalin::ntfs {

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
  out->name = core::Utf16LeToUtf8(v + kFnName, units, /*stop_at_nul=*/false);
  return true;
}

}  // namespace korvalin::ntfs

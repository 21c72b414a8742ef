/*
 * Reads $FILE_NAME values into FileName. ParseFileName decodes a resident attribute.
 * RemovedFileName checks the leftover bytes behind an end marker, wraps them in a synthetic
 * AttributeView and passes that to ParseFileName. SameFolderReference compares sequence numbers.
 */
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
  const uint64_t parent = le64(v, kFnParent);
  // Only the low 32 bits of the 48-bit record number are kept; the sequence is the top 16.
  out->parent = static_cast<uint32_t>(parent);
  out->parent_sequence = static_cast<uint16_t>(parent >> kReferenceSequenceShift);
  out->created = le64(v, kFnCreated);
  out->modified = le64(v, kFnModified);
  out->accessed = le64(v, kFnAccessed);
  out->real_size = le64(v, kFnRealSize);
  out->name_space = v[kFnNamespace];
  // The name has no terminator; its length comes from the unit count alone.
  out->name = core::Utf16LeToUtf8(v + kFnName, units, /*stop_at_nul=*/false);
  return true;
}

bool RemovedFileName(const uint8_t* record, size_t size, FileName* out) {
  if (size < kRecHeaderSize) return false;
  const uint32_t first = le16(record, kRecFirstAttribute);
  if (first < kRecHeaderSize || first > size || size - first < kAttrResidentHeader) return false;
  const uint8_t* a = record + first;
  // The end marker sits where the removed attribute began, with the rest of its header intact.
  if (le32(a, kAttrType) != kAttrEnd || a[kAttrNonResident] != 0 || a[kAttrNameLength] != 0) {
    return false;
  }
  const uint32_t value_offset = le16(a, kAttrValueOffset);
  const uint32_t value_length = le32(a, kAttrValueLength);
  // The value must follow the resident header directly, hold at least one character and end inside
  // the record.
  if (value_offset != kAttrResidentHeader || value_length < kFnName + 2 ||
      value_length > size - first - value_offset) {
    return false;
  }
  const uint8_t* v = a + value_offset;
  const uint32_t units = v[kFnNameLength];
  if (kFnName + 2 * units != value_length || v[kFnNamespace] > kNamespaceWin32AndDos) return false;
  // A parent number above 32 bits could not be held in FileName.parent, so such remains are
  // refused.
  if ((le64(v, kFnParent) & kRecordNumberMask) >> 32 != 0) return false;
  for (uint32_t i = 0; i < units; ++i) {
    if (le16(v, kFnName + 2 * i) == 0) return false;
  }
  AttributeView view;
  view.data = a;
  view.offset = first;
  view.type = kAttrFileName;
  view.length = value_offset + value_length;
  return ParseFileName(view, out);
}

bool SameFolderReference(bool in_use, uint16_t now, uint16_t sequence) {
  if (sequence == 0 || now == sequence) return true;
  // 0xFFFF wraps to 1, skipping 0. A reference with 7 matches a freed slot now at 8, but not a
  // slot in use at 8.
  const uint16_t next = sequence == 0xFFFF ? 1 : static_cast<uint16_t>(sequence + 1);
  return !in_use && now == next;
}

}  // namespace korvalin::ntfs

/*
 * Parses one MFT file record held in a caller's buffer. ApplyFixups puts back the real bytes at
 * each stride's tail, so later reads of fields that sit there see the true values. AttributeWalker
 * then steps from the first-attribute offset up to the bytes-in-use bound and hands out each
 * attribute as an AttributeView. Each view's accessors check their offsets against that
 * attribute's own length. ReadRecordHeader and FirstDataAttribute are built on these reads.
 */
#include "ntfs/mft_record.h"

#include <algorithm>

#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"

namespace korvalin::ntfs {

bool HasFileSignature(const uint8_t* record, size_t size) {
  return size >= kRecHeaderSize && le32(record, 0) == kFileSignature;
}

bool ApplyFixups(uint8_t* record, size_t size) {
  if (size < kRecHeaderSize || size % kFixupStride != 0) return false;
  uint32_t usa_offset = le16(record, kRecUsaOffset);
  uint32_t usa_count = le16(record, kRecUsaCount);
  // For a 1024-byte record, strides is 2, so usa_count may be at most 3: the sequence number plus
  // one entry per stride.
  size_t strides = size / kFixupStride;
  // The array holds the sequence number and one entry per stride; a record may carry fewer
  // strides than our buffer (a 1 KiB record read into a larger window is never asked for).
  if (usa_count < 2 || usa_count - 1 > strides) return false;
  // The whole array must lie inside the first stride, before its own last two bytes, because the
  // loop below overwrites those bytes.
  if (usa_offset < 0x28 || usa_offset % 2 != 0 ||
      usa_offset + 2 * size_t{usa_count} > kFixupStride - 2) {
    return false;
  }
  for (uint32_t i = 1; i < usa_count; ++i) {
    // With i = 1 the tail is bytes 510–511; with i = 2 it is 1022–1023. Entry i sits at usa_offset
    // + 2·i, and entry 0 is the sequence number.
    size_t tail = size_t{i} * kFixupStride - 2;
    record[tail] = record[usa_offset + 2 * i];
    record[tail + 1] = record[usa_offset + 2 * i + 1];
  }
  return true;
}

bool AttributeView::ResidentValue(const uint8_t** value, uint32_t* value_length) const {
  if (non_resident || length < kAttrResidentHeader) return false;
  uint32_t off = le16(data, kAttrValueOffset);
  uint32_t len = le32(data, kAttrValueLength);
  // Testing off first keeps length - off from wrapping below zero.
  if (off > length || len > length - off) return false;
  *value = data + off;
  *value_length = len;
  return true;
}

bool AttributeView::NonResidentSizes(uint64_t* data_size, uint64_t* initialized_size) const {
  if (!non_resident || length < kAttrNonResidentHeader) return false;
  *data_size = le64(data, kAttrDataSize);
  *initialized_size = le64(data, kAttrInitializedSize);
  return true;
}

uint64_t AttributeView::LowestVcn() const {
  return non_resident && length >= kAttrNonResidentHeader ? le64(data, kAttrLowestVcn) : 0;
}

AttributeWalker::AttributeWalker(const uint8_t* record, size_t size) : record_(record) {
  // The cap lets the cast fit, so bytes in use can never push the bound past the buffer.
  uint32_t cap = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  if (size < kRecHeaderSize) {
    bound_ = pos_ = 0;
    return;
  }
  bound_ = std::min(le32(record, kRecBytesInUse), cap);
  pos_ = le16(record, kRecFirstAttribute);
}

bool AttributeWalker::Next(AttributeView* out) {
  // A type and a length must fit before the attribute can be looked at.
  if (pos_ < kRecHeaderSize || pos_ >= bound_ || bound_ - pos_ < 8) return false;
  const uint8_t* a = record_ + pos_;
  uint32_t type = le32(a, kAttrType);
  if (type == kAttrEnd || type == 0 || type >= kAttrGarbage) return false;
  uint32_t length = le32(a, kAttrLength);
  // A minimum of 16 makes pos_ always advance, so the walk ends. The subtraction cannot wrap
  // because pos_ < bound_ was checked above.
  if (length < 16 || length > bound_ - pos_) return false;
  out->data = a;
  out->offset = pos_;
  out->type = type;
  out->length = length;
  out->non_resident = a[kAttrNonResident] != 0;
  out->name_length = a[kAttrNameLength];
  pos_ += length;
  return true;
}

RecordHeader ReadRecordHeader(const uint8_t* record) {
  RecordHeader h;
  h.flags = le16(record, kRecFlags);
  h.sequence = le16(record, kRecSequence);
  h.number = le32(record, kRecNumber);
  // Keeps only the record-number part of the base file reference and drops its sequence bits.
  h.base_reference = le64(record, kRecBaseReference) & kRecordNumberMask;
  return h;
}

bool FirstDataAttribute(const uint8_t* record, size_t size, AttributeView* out) {
  AttributeWalker walker(record, size);
  AttributeView a;
  while (walker.Next(&a)) {
    // Named streams are skipped. Lowest VCN 0 picks the segment that starts the stream rather than
    // a later extension.
    if (a.type == kAttrData && a.name_length == 0 && a.LowestVcn() == 0) {
      *out = a;
      return true;
    }
  }
  return false;
}

}  // namespace korvalin::ntfs

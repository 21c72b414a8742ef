/*
 * Decodes NTFS mapping pairs: each header byte gives the byte widths of a length field and of a
 * signed cluster delta that follows it.
 */
#include "ntfs/run_list.h"

#include "disk/little_endian.h"
#include "ntfs/mft_layout.h"

namespace korvalin::ntfs {

size_t DecodeRunList(const AttributeView& a, std::vector<DataRun>* runs) {
  if (!a.non_resident || a.length < kAttrNonResidentHeader) return 0;
  const uint8_t* p = a.data;
  uint32_t end = a.length;
  uint32_t pos = le16(p, kAttrRunListOffset);
  int64_t lcn = 0;
  size_t appended = 0;
  while (pos < end) {
    uint8_t header = p[pos];
    if (header == 0) break;
    uint32_t len_size = header & 0x0F;
    // The low nibble is the length field's width and the high nibble is the delta's width; a delta
    // width of 0 marks a sparse run.
    uint32_t off_size = header >> 4;
    if (len_size == 0 || len_size > 8 || off_size > 8) break;
    if (1 + len_size + off_size > end - pos) break;
    uint64_t length = 0;
    for (uint32_t i = 0; i < len_size; ++i) length |= uint64_t{p[pos + 1 + i]} << (8 * i);
    if (length == 0 || length > (uint64_t{1} << 48)) break;
    DataRun run;
    run.length = length;
    if (off_size == 0) {
      run.sparse = true;
    } else {
      uint64_t delta = 0;
      for (uint32_t i = 0; i < off_size; ++i) {
        delta |= uint64_t{p[pos + 1 + len_size + i]} << (8 * i);
      }
      // When the top bit of the delta's last byte is set, the delta is negative. For example, a
      // one-byte 0xF0 gives -16.
      if (off_size < 8 && (p[pos + len_size + off_size] & 0x80)) {
        delta |= ~uint64_t{0} << (8 * off_size);  // sign extension
      }
      // Deltas are relative to the previous run that has clusters, since sparse runs leave lcn
      // unchanged.
      lcn = static_cast<int64_t>(static_cast<uint64_t>(lcn) + delta);
      if (lcn < 0) break;
      run.lcn = static_cast<uint64_t>(lcn);
    }
    runs->push_back(run);
    ++appended;
    pos += 1 + len_size + off_size;
  }
  return appended;
}

uint64_t TotalClusters(const std::vector<DataRun>& runs) {
  uint64_t total = 0;
  for (const DataRun& r : runs) {
    // The sum saturates, so a damaged run list cannot wrap around to a small total.
    total = r.length > UINT64_MAX - total ? UINT64_MAX : total + r.length;
  }
  return total;
}

}  // namespace korvalin::ntfs

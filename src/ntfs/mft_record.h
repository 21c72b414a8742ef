// One MFT file record in memory: the signature test, the update-sequence repair and a bounded
// walk over its attributes. Every accessor checks its field against the record's size, so a
// record with garbage lengths yields nothing instead of reading past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin::ntfs {

bool HasFileSignature(const uint8_t* record, size_t size);

// Repairs a record read from disk in place: the last two bytes of each 512-byte stride are put
// back from the update-sequence array. False (record untouched) when the array's offset or
// length does not fit the record, so that the record is treated as garbage.
bool ApplyFixups(uint8_t* record, size_t size);

// One attribute inside a record. `data` points at its header; `length` bytes of it lie inside
// the record.
struct AttributeView {
  const uint8_t* data = nullptr;
  uint32_t offset = 0;
  uint32_t type = 0;
  uint32_t length = 0;
  bool non_resident = false;
  uint8_t name_length = 0;

  // Resident value, or false when its offset and length leave the attribute.
  bool ResidentValue(const uint8_t** value, uint32_t* value_length) const;
  // Non-resident sizes, or false when the header is too short to hold them.
  bool NonResidentSizes(uint64_t* data_size, uint64_t* initialized_size) const;
  uint64_t LowestVcn() const;
};

// Walks the attributes of a record from its first-attribute offset. The walk ends at the end
// marker, at a type of 0 or one that looks like uninitialised memory, at a length of 0 or one
// that leaves the bound, and at the bound itself (the record's bytes in use, capped by its
// size).
class AttributeWalker {
 public:
  AttributeWalker(const uint8_t* record, size_t size);
  bool Next(AttributeView* out);

 private:
  const uint8_t* record_;
  uint32_t bound_;
  uint32_t pos_;
};

struct RecordHeader {
  uint16_t flags = 0;
  uint16_t sequence = 0;
  uint32_t number = 0;
  uint64_t base_reference = 0;
};
RecordHeader ReadRecordHeader(const uint8_t* record);

// The first unnamed $DATA attribute of a record that starts the stream (lowest VCN 0).
bool FirstDataAttribute(const uint8_t* record, size_t size, AttributeView* out);

}  // namespace korvalin::ntfs

#include "fat/long_name.h"

#include "core/unicode.h"

#include <cstring>

#include "disk/little_endian.h"
#include "fat/directory_entry.h"

namespace korvalin::fat {

namespace {

// Byte offsets of the 13 units of a piece.
constexpr int kUnitOffsets[kLongNameUnitsPerPiece] = {1,  3,  5,  7,  9,  14, 16,
                                                      18, 20, 22, 24, 28, 30};

}  // namespace

void LongNameAccumulator::Add(const uint8_t* e) {
  bool opens = e[0] != kDeletedMark && (e[0] & 0x40) != 0;
  if (pieces_ > 0 && (opens || e[13] != checksum_ || pieces_ == kMaxLongNamePieces)) {
    pieces_ = 0;
  }
  if (pieces_ == 0) checksum_ = e[13];
  // Pieces arrive last first: each one goes in front of those already gathered.
  std::memmove(units_ + kLongNameUnitsPerPiece, units_,
               sizeof(char16_t) * kLongNameUnitsPerPiece * pieces_);
  for (uint32_t i = 0; i < kLongNameUnitsPerPiece; ++i) {
    units_[i] = static_cast<char16_t>(le16(e, kUnitOffsets[i]));
  }
  ++pieces_;
}

std::string LongNameAccumulator::TakeFor(const uint8_t* s) {
  uint32_t pieces = pieces_;
  pieces_ = 0;
  if (pieces == 0) return {};
  bool fits;
  if (IsDeletedEntry(s)) {
    // The first byte was overwritten by the deleted mark: the run belongs to this entry when
    // some first byte gives its checksum.
    uint8_t name[11];
    std::memcpy(name, s, 11);
    fits = false;
    for (int c = 0x20; c < 0x100 && !fits; ++c) {
      name[0] = static_cast<uint8_t>(c);
      fits = ShortNameChecksum(name) == checksum_;
    }
  } else {
    fits = ShortNameChecksum(s) == checksum_;
  }
  if (!fits) return {};
  return core::Utf16ToUtf8(units_, size_t{pieces} * kLongNameUnitsPerPiece, /*stop_at_nul=*/true);
}

}  // namespace korvalin::fat

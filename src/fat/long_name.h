// Long names: the pieces of 13 UTF-16 units that precede a short entry, last piece first.
//
// A piece (attribute 0x0F): byte 0 the ordinal (0x40 marks the piece that carries the end of
// the name, which comes first on disk; 0xE5 once deleted), bytes 1..10, 14..25 and 28..31 the
// 13 units, byte 13 the checksum of the short name the run belongs to, bytes 26..27 zero.
#pragma once

#include <cstdint>
#include <string>

#include "fat/directory_entry.h"

namespace korvalin::fat {


class LongNameAccumulator {
 public:
  void Reset() { pieces_ = 0; }
  bool empty() const { return pieces_ == 0; }

  // Adds the next piece met while walking a directory. A piece that opens a new name (ordinal
  // with bit 0x40) or whose checksum differs from the run's starts the run afresh; so does a
  // piece past the twentieth.
  void Add(const uint8_t* entry);

  // The gathered name as UTF-8 when it belongs to the short entry `short_entry`: its checksum
  // must match the short name's, and for a deleted entry (first byte lost) some first byte
  // must make it match. Empty when nothing fits; the run is discarded either way.
  std::string TakeFor(const uint8_t* short_entry);

 private:
  char16_t units_[kMaxLongNamePieces * kLongNameUnitsPerPiece] = {};
  uint32_t pieces_ = 0;
  uint8_t checksum_ = 0;
};

}  // namespace korvalin::fat

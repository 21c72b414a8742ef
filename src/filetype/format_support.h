// Small helpers shared by the format files: byte matching with bounds, marker searches and the
// size constants of the caps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "disk/little_endian.h"
#include "filetype/carving_context.h"
#include "filetype/signature_table.h"
#include "filetype/type_code.h"

namespace korvalin::filetype {

inline constexpr uint64_t kKiB = 1024;
inline constexpr uint64_t kMiB = 1024 * kKiB;
inline constexpr uint64_t kGiB = 1024 * kMiB;
inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// True when `literal` (its bytes without the terminating NUL) lies at `off` inside `count`.
template <size_t N>
inline bool At(const uint8_t* p, size_t count, size_t off, const char (&literal)[N]) {
  return off <= count && N - 1 <= count - off && std::memcmp(p + off, literal, N - 1) == 0;
}

template <size_t N>
constexpr std::string_view Marker(const char (&literal)[N]) {
  return std::string_view(literal, N - 1);
}

// First occurrence of `needle` in bytes [from, count), or kNotFound.
inline size_t FindForward(const uint8_t* p, size_t count, std::string_view needle,
                          size_t from = 0) {
  if (from > count) return kNotFound;
  std::string_view hay(reinterpret_cast<const char*>(p), count);
  size_t at = hay.find(needle, from);
  return at == std::string_view::npos ? kNotFound : at;
}

// Last occurrence of `needle` that lies wholly inside bytes [0, count), or kNotFound.
inline size_t FindBackward(const uint8_t* p, size_t count, std::string_view needle) {
  std::string_view hay(reinterpret_cast<const char*>(p), count);
  size_t at = hay.rfind(needle);
  return at == std::string_view::npos ? kNotFound : at;
}

// Rules that decode a compressed stream to find its end (gzip, bzip2, compressed Flash) give up
// when the output grows past what real files reach for the input read so far, so that a
// crafted stream that expands a thousandfold cannot hold the scan for minutes.
inline bool ExpandsImplausibly(uint64_t output, uint64_t input) {
  return output > 256 * kMiB && output / 64 > input;
}

// The padded end test: a marker whose last byte ends at `end` (offset of the byte after it)
// ends a file when `end` falls on a sector boundary or only zeros follow it up to the next one.
bool EndsPadded(const uint8_t* p, size_t count, size_t end, uint32_t sector_size);

// The first occurrence of `marker` at or after `from` that passes the padded end test: the
// offset of the byte after it, or kNotFound.
size_t FindPaddedEnd(const uint8_t* p, size_t count, std::string_view marker, uint32_t sector_size,
                     size_t from = 0);
// The last occurrence that passes the padded end test, or kNotFound.
size_t FindLastPaddedEnd(const uint8_t* p, size_t count, std::string_view marker,
                         uint32_t sector_size);

}  // namespace korvalin::filetype

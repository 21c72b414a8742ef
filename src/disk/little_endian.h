// Little-endian field readers for on-disk structures. Callers check that offset + width lies
// inside their buffer; these never cast a buffer to a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvalin {

inline uint8_t le8(const uint8_t* p, size_t off) { return p[off]; }
inline uint16_t le16(const uint8_t* p, size_t off) {
  return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
inline uint32_t le32(const uint8_t* p, size_t off) {
  return uint32_t{p[off]} | (uint32_t{p[off + 1]} << 8) | (uint32_t{p[off + 2]} << 16) |
         (uint32_t{p[off + 3]} << 24);
}
inline uint64_t le64(const uint8_t* p, size_t off) {
  return uint64_t{le32(p, off)} | (uint64_t{le32(p, off + 4)} << 32);
}
inline uint16_t be16(const uint8_t* p, size_t off) {
  return static_cast<uint16_t>((p[off] << 8) | p[off + 1]);
}
inline uint32_t be32(const uint8_t* p, size_t off) {
  return (uint32_t{p[off]} << 24) | (uint32_t{p[off + 1]} << 16) | (uint32_t{p[off + 2]} << 8) |
         uint32_t{p[off + 3]};
}
inline uint64_t be64(const uint8_t* p, size_t off) {
  return (uint64_t{be32(p, off)} << 32) | be32(p, off + 4);
}
inline void put_le16(uint8_t* p, size_t off, uint16_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_le64(uint8_t* p, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline bool bytes_equal(const uint8_t* p, size_t off, const char* text, size_t n) {
  return std::memcmp(p + off, text, n) == 0;
}

}  // namespace korvalin

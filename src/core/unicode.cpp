/*
 * Converts between UTF-16, held either as char16_t units or as little-endian bytes, and UTF-8.
 * Both UTF-16 readers share the Decode template and differ only in the accessor that fetches unit
 * i. Decode joins surrogate pairs and passes each code point to AppendUtf8, which turns anything
 * that is not a valid scalar into U+FFFD. Utf8ToUtf16 goes the other way and replaces each
 * malformed byte with U+FFFD, one byte at a time.
 */
#include "core/unicode.h"

#include "disk/little_endian.h"

namespace korvalin::core {

namespace {

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <typename UnitAt>
std::string Decode(UnitAt unit_at, size_t count, bool stop_at_nul) {
  std::string out;
  // The reserve covers the all-ASCII case of one byte per unit; any longer sequence makes the
  // string grow.
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unit_at(i);
    if (u == 0 && stop_at_nul) break;
    // A high surrogate is joined only when a low one follows within `count`. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired half goes to AppendUtf8 on its own and
    // becomes U+FFFD.
    if (IsHigh(u) && i + 1 < count && IsLow(unit_at(i + 1))) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit_at(i + 1) - 0xDC00);
      ++i;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

}  // namespace

void AppendUtf8(char32_t cp, std::string* out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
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
    // Four-byte form for the supplementary planes, 0x10000 through 0x10FFFF.
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(const char16_t* units, size_t count, bool stop_at_nul) {
  return Decode([units](size_t i) { return static_cast<char32_t>(units[i]); }, count,
                stop_at_nul);
}

std::string Utf16LeToUtf8(const uint8_t* bytes, size_t count, bool stop_at_nul) {
  // `count` counts units, so `bytes` must hold 2 * count bytes; unit i is read at byte offset 2 *
  // i.
  return Decode([bytes](size_t i) { return static_cast<char32_t>(le16(bytes, 2 * i)); }, count,
                stop_at_nul);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    // A continuation byte must exist and have the form 10xxxxxx. A sequence cut off at the end of
    // `text` therefore falls to U+FFFD and advances one byte.
    auto cont = [&](size_t k) {
      return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto bits = [&](size_t k) { return static_cast<char32_t>(text[i + k] & 0x3F); };
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && cont(1)) {
      // For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      cp = (char32_t{c & 0x1Fu} << 6) | bits(1), len = 2;
    } else if ((c >> 4) == 14 && cont(1) && cont(2)) {
      cp = (char32_t{c & 0x0Fu} << 12) | (bits(1) << 6) | bits(2), len = 3;
    } else if ((c >> 3) == 30 && cont(1) && cont(2) && cont(3)) {
      cp = (char32_t{c & 0x07u} << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), len = 4;
    }
    i += len;
    // Code points above the BMP are split into a surrogate pair: 0x1F600 - 0x10000 = 0xF600 gives
    // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      // A four-byte lead can decode to as much as 0x1FFFFF, so any value past U+10FFFF is replaced
      // here.
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
  }
  return out;
}

}  // namespace korvalin::core

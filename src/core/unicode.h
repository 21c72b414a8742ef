// UTF-8 and UTF-16, the two encodings names come in: found names are UTF-16 on NTFS and in
// FAT long names, records and paths hold UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::core {

// Appends one code point; surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(char32_t cp, std::string* out);
// UTF-16 code units (at most `count`, and with `stop_at_nul` up to the first NUL): surrogate
// pairs joined, a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* units, size_t count, bool stop_at_nul);
// The same from little-endian bytes on disk (`count` units, 2 bytes each).
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t count, bool stop_at_nul);
// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace korvalin::core

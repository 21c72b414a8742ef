#include "fat/directory_entry.h"

#include "core/unicode.h"

#include <cstring>

#include "fat/fat_time.h"

namespace korvalin::fat {

namespace {

// FILETIMEs of 1990-01-01 00:00:00 and 2050-01-01 00:00:00: a live file dated outside them is
// taken for random bytes.
constexpr uint64_t kEarliestPlausible = 0x01B41E2A18D64000ULL;
constexpr uint64_t kLatestPlausible = 0x01F7630BE39D8000ULL;

// Code page 437, bytes 0x80..0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using Decoder = bool (*)(const uint8_t*, uint64_t*);
bool InPlausibleRange(Decoder decode, const uint8_t* e) {
  uint64_t t = 0;
  if (!decode(e, &t)) return false;
  return t >= kEarliestPlausible && t <= kLatestPlausible;
}

}  // namespace

bool DecodeCreationTime(const uint8_t* e, uint64_t* filetime) {
  return FatTimeToFiletime(le16(e, 16), le16(e, 14), e[13], filetime);
}

bool DecodeAccessDate(const uint8_t* e, uint64_t* filetime) {
  return FatTimeToFiletime(le16(e, 18), 0, 0, filetime);
}

bool DecodeWriteTime(const uint8_t* e, uint64_t* filetime) {
  return FatTimeToFiletime(le16(e, 24), le16(e, 22), 0, filetime);
}

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  }
  return sum;
}

bool HasInvalidShortNameChar(const uint8_t* name11) {
  for (int i = 0; i < 11; ++i) {
    uint8_t c = name11[i];
    if (c < 0x20) return true;
    if (c >= 'a' && c <= 'z') return true;
    if (std::strchr("\"*.:<>?\\|", c) != nullptr) return true;
  }
  return false;
}

bool IsDotPairSector(const uint8_t* e) {
  if (e[0] != '.' || !(e[11] & kAttrDirectory) || le32(e, 28) != 0) return false;
  if (e[32] != '.' || e[33] != '.' || !(e[43] & kAttrDirectory) || le32(e, 60) != 0) {
    return false;
  }
  uint64_t t;
  return DecodeWriteTime(e, &t);
}

bool IsPlausibleEntry(const uint8_t* e, const uint8_t* next, EntrySource source) {
  uint8_t a = e[11];
  uint8_t b = e[0];
  uint32_t size = le32(e, 28);
  uint16_t high = le16(e, 20);
  uint16_t low = le16(e, 26);
  // 1. A "." entry followed by "..".
  if (next != nullptr && next == e + kEntrySize && IsDotPairSector(e)) return true;
  // 2. An empty file owns no cluster.
  if (size == 0 && !(a & kAttrDirectory) && (high != 0 || low != 0)) return false;
  // 3. A volume label has neither size nor cluster; no other entry has the label bit.
  if (a == kAttrVolumeLabel) {
    if (size != 0 || high != 0 || low != 0) return false;
  } else if (a != kAttrLongName && (a & kAttrVolumeLabel)) {
    return false;
  }
  // 4. Bits no entry carries.
  if ((a & kAttrDirectory) && (a & kAttrReadOnly)) return false;
  if (a & 0xC0) return false;
  if (a == kAttrLongName) {
    // 5. A name has at most kMaxLongNamePieces pieces.
    if (b != kDeletedMark && (b & ~0x40) > kMaxLongNamePieces) return false;
  } else {
    // 6. Live files carry believable times.
    if (b != kDeletedMark && !(a & kAttrDirectory)) {
      if (!InPlausibleRange(&DecodeCreationTime, e)) return false;
      if (!InPlausibleRange(&DecodeAccessDate, e)) return false;
      if (!InPlausibleRange(&DecodeWriteTime, e)) return false;
    }
    // 7.
    if (a != kAttrVolumeLabel && HasInvalidShortNameChar(e)) return false;
  }
  // 8. Live directories have no size; long-name pieces no cluster.
  if (b != kDeletedMark && (a & kAttrDirectory) && size != 0) return false;
  if (a == kAttrLongName && low != 0) return false;
  // 9. What remains is a directory or a file; in raw sectors a file must show its archive bit.
  if (a == kAttrVolumeLabel || a == kAttrLongName) return true;
  if (source == EntrySource::kDirectory) return true;
  return (a & (kAttrDirectory | kAttrArchive)) != 0;
}

bool IsDirectorySector(const uint8_t* buf, size_t len) {
  size_t n = len / kEntrySize;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = buf + i * kEntrySize;
    const uint8_t* next = i + 1 < n ? e + kEntrySize : nullptr;
    if (e[0] == 0x00) {
      if (i == 0) return false;
      for (size_t k = i * kEntrySize; k < n * kEntrySize; ++k) {
        if (buf[k] != 0) return false;
      }
      return true;
    }
    if (!IsPlausibleEntry(e, next, EntrySource::kRawSector)) return false;
    // A repeating pattern rather than an entry.
    if (std::memcmp(e + 1, e + 17, 14) == 0) return false;
    if (IsLongNameEntry(e)) {
      uint8_t sum = e[13];
      bool decided = false;
      for (size_t k = i + 1; k < n && k <= i + kMaxLongNamePieces; ++k) {
        const uint8_t* f = buf + k * kEntrySize;
        if (!IsPlausibleEntry(f, k + 1 < n ? f + kEntrySize : nullptr, EntrySource::kRawSector)) {
          return false;
        }
        if (IsLongNameEntry(f)) {
          if (f[13] != sum) return false;
          continue;
        }
        if (f[0] != kDeletedMark && ShortNameChecksum(f) != sum) return false;
        decided = true;
        break;
      }
      (void)decided;  // running into the buffer's end or the piece limit passes
      continue;
    }
    uint64_t t;
    if (EntryAttributes(e) != kAttrVolumeLabel && (!DecodeCreationTime(e, &t) || t == 0)) {
      return false;
    }
    for (int k = 0; k < 11; ++k) {
      if (e[k] < 0x20 || e[k] == '.') return false;
    }
    // Within the base and within the extension, no character after a blank.
    for (int k = 1; k < 8; ++k) {
      if (e[k - 1] == ' ' && e[k] != ' ') return false;
    }
    for (int k = 9; k < 11; ++k) {
      if (e[k - 1] == ' ' && e[k] != ' ') return false;
    }
    // Double-byte characters come in pairs; an accented letter of the Western code pages
    // (0x80 to 0xA5 in 437 and 850, as in "MÜSIK~1") stands alone.
    for (int k = IsDeletedEntry(e) ? 1 : 0; k < 10; ++k) {
      if (e[k] & 0x80) {
        if (e[k] <= 0xA5) continue;
        if (!(e[k + 1] & 0x80)) return false;
        ++k;
      }
    }
  }
  return true;
}

std::string BuildShortName(const uint8_t* e, bool is_directory) {
  uint8_t raw[11];
  std::memcpy(raw, e, 11);
  if (raw[0] == 0x05) raw[0] = kDeletedMark;  // a name that really begins with 0xE5
  int base_end = 8;
  while (base_end > 0 && raw[base_end - 1] == ' ') --base_end;
  int ext_end = 11;
  while (ext_end > 8 && raw[ext_end - 1] == ' ') --ext_end;
  bool deleted = IsDeletedEntry(e);
  // Names written in lower case are stored in upper case with these flags set, so that
  // systems without long names still show them as they were typed.
  bool lower_base = (e[12] & kCaseLowerBase) != 0;
  bool lower_ext = (e[12] & kCaseLowerExtension) != 0;
  std::string name;
  auto put = [&](int i) {
    uint8_t c = raw[i];
    bool lower = i < 8 ? lower_base : lower_ext;
    if (i == 0 && deleted) {
      name.push_back('!');
    } else if (lower && c >= 'A' && c <= 'Z') {
      name.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c < 0x80) {
      name.push_back(static_cast<char>(c));
    } else {
      core::AppendUtf8(kCp437High[c - 0x80], &name);
    }
  };
  for (int i = 0; i < base_end; ++i) put(i);
  if (!is_directory && raw[8] != ' ') {
    name.push_back('.');
    for (int i = 8; i < ext_end; ++i) put(i);
  }
  return name;
}

}  // namespace korvalin::fat

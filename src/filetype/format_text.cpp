// Text files: plain text, logs, CSV, HTML, XML, JSON and program source, in UTF-8 (ASCII
// included) or in UTF-16 after a byte-order mark. Nothing in a text file marks where it ends;
// it ends at its last text byte, before the first byte that no text holds (a zero, a control
// code, a broken UTF-8 sequence), before the next sector that another known file or file-system
// metadata starts, or at the cap.
//
// A sector starts a text file when its first kMinText bytes are text that looks written (letters
// and digits, more than one kind of byte). The row stands last in the table, so every other
// type's test is asked first, and the carving engine takes no text from inside a file it has
// already carved. The type is read from the first bytes: markup, JSON, comma- or tab-separated
// rows, program source by its common keywords, else plain text.
#include <algorithm>
#include <array>
#include <string_view>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 64 * kMiB;
// The shortest text carved, in bytes.
constexpr size_t kMinText = 64;

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };

bool IsTextAscii(uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The length of the UTF-8 character at p[0] when it is text, 0 when it is not, or when it
// runs past `n` (then *cut is set).
size_t Utf8Char(const uint8_t* p, size_t n, bool* cut) {
  const uint8_t c = p[0];
  if (c < 0x80) return IsTextAscii(c) ? 1 : 0;
  size_t len;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (len > n) {
    *cut = true;
    return 0;
  }
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp < 0xA0) return 0;  // C1 control codes
  return len;
}

// The length of the UTF-16 code unit at p[0] when it is text of a script people write in
// (Latin, Greek, Cyrillic, Hebrew, Arabic and their neighbours, punctuation and symbols, the
// East Asian scripts), 0 otherwise: random pairs of bytes should rarely pass.
size_t Utf16Char(const uint8_t* p, size_t n, bool little, bool* cut) {
  if (n < 2) {
    *cut = true;
    return 0;
  }
  const uint16_t u = little ? le16(p, 0) : be16(p, 0);
  if (u < 0x80) return IsTextAscii(static_cast<uint8_t>(u)) ? 2 : 0;
  const bool written = (u >= 0xA0 && u < 0x0800) || (u >= 0x2000 && u < 0x2C00) ||
                       (u >= 0x3000 && u < 0xA000) || (u >= 0xAC00 && u < 0xD7A4) ||
                       (u >= 0xFF00 && u < 0xFFF0);
  return written ? 2 : 0;
}

// Bytes of text at the start of `p` (whole characters only); *cut is set when the last
// character runs past `n`.
size_t TextRun(const uint8_t* p, size_t n, Encoding enc, bool* cut) {
  size_t at = 0;
  *cut = false;
  if (enc == Encoding::kUtf8) {
    while (at < n) {
      // Plain ASCII runs are the common case.
      while (at < n && p[at] >= 0x20 && p[at] < 0x7F) ++at;
      if (at >= n) break;
      const size_t len = Utf8Char(p + at, n - at, cut);
      if (len == 0) break;
      at += len;
    }
  } else {
    while (at < n) {
      const size_t len = Utf16Char(p + at, n - at, enc == Encoding::kUtf16Le, cut);
      if (len == 0) break;
      at += len;
    }
  }
  return at;
}

Encoding EncodingOf(const uint8_t* p, size_t count, size_t* bom) {
  *bom = 0;
  if (At(p, count, 0, "\xFF\xFE")) {
    *bom = 2;
    return Encoding::kUtf16Le;
  }
  if (At(p, count, 0, "\xFE\xFF")) {
    *bom = 2;
    return Encoding::kUtf16Be;
  }
  if (At(p, count, 0, "\xEF\xBB\xBF")) *bom = 3;
  return Encoding::kUtf8;
}

bool LooksWritten(const uint8_t* p, size_t n) {
  std::array<bool, 256> seen{};
  size_t kinds = 0;
  size_t words = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (!seen[c]) {
      seen[c] = true;
      ++kinds;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) {
      ++words;
    }
  }
  return kinds >= 6 && words * 10 >= n * 3;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), needle)) return true;
  }
  return false;
}

// Rows of a table: at least three lines, all with the same number of commas or semicolons
// (two or more: prose has a comma here and there) or tabs (one or more).
bool LooksTabular(std::string_view text) {
  for (char sep : {',', ';', '\t'}) {
    const long least = sep == '\t' ? 1 : 2;
    size_t lines = 0;
    long fields = -1;
    bool same = true;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string_view::npos && same;
         start = nl + 1, nl = text.find('\n', start)) {
      const long n = static_cast<long>(std::count(text.begin() + start, text.begin() + nl, sep));
      if (fields < 0) fields = n;
      same = n == fields && n >= least;
      ++lines;
    }
    if (same && lines >= 3) return true;
  }
  return false;
}

TypeCode TextKind(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  const std::string_view t = text.substr(i);
  if (StartsWithNoCase(t, "<!doctype html") || StartsWithNoCase(t, "<html") ||
      (StartsWithNoCase(t, "<?xml") && ContainsNoCase(t, "<html"))) {
    return TypeCode::kHtml;
  }
  if (StartsWithNoCase(t, "<?php")) return TypeCode::kPhp;
  if (StartsWithNoCase(t, "<?xml") || (t.size() > 1 && t[0] == '<' && t[1] != ' ')) {
    return ContainsNoCase(t, "<body") || ContainsNoCase(t, "<head") ? TypeCode::kHtml
                                                                     : TypeCode::kXml;
  }
  if (t.rfind("#!", 0) == 0) {
    const std::string_view line = t.substr(0, t.find('\n'));
    if (line.find("python") != std::string_view::npos) return TypeCode::kPy;
    if (line.find("node") != std::string_view::npos) return TypeCode::kJs;
    if (line.find("php") != std::string_view::npos) return TypeCode::kPhp;
    if (line.find("sh") != std::string_view::npos) return TypeCode::kSh;
  }
  if (!t.empty() && (t[0] == '{' || t[0] == '[')) {
    size_t j = 1;
    while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) ++j;
    if (j < t.size() && (t[j] == '"' || t[j] == '{' || t[j] == '[' || t[j] == '}' || t[j] == ']' ||
                         (t[j] >= '0' && t[j] <= '9') || t[j] == '-')) {
      return TypeCode::kJson;
    }
  }
  auto has = [&](std::string_view word) { return t.find(word) != std::string_view::npos; };
  if (has("#include") || has("#define ") || has("int main(") || has("#pragma ")) {
    return TypeCode::kC;
  }
  if (has("\ndef ") || t.rfind("def ", 0) == 0 || has("\nimport ") || t.rfind("import ", 0) == 0 ||
      has("from __future__") || has("if __name__ ==")) {
    return TypeCode::kPy;
  }
  if (has("function ") || has("function(") || has("const ") || has("=> ") || has("require(") ||
      has("\nexport ") || has("\nvar ") || t.rfind("var ", 0) == 0 || has("\nlet ")) {
    return TypeCode::kJs;
  }
  if (LooksTabular(t)) return TypeCode::kCsv;
  // A file that opens with a block comment is C-family source (C, C++, Java, CSS...).
  if (t.rfind("/*", 0) == 0) return TypeCode::kC;
  return TypeCode::kTxt;
}

TypeCode TestText(CarvingContext&, const uint8_t* p, size_t count) {
  size_t bom = 0;
  const Encoding enc = EncodingOf(p, count, &bom);
  if (count < bom + kMinText) return TypeCode::kNoMatch;
  bool cut = false;
  const size_t run = TextRun(p + bom, count - bom, enc, &cut);
  if (run < kMinText) return TypeCode::kNoMatch;
  if (enc != Encoding::kUtf8) return TypeCode::kTxt;
  const std::string_view text(reinterpret_cast<const char*>(p + bom), run);
  if (!LooksWritten(p + bom, run)) return TypeCode::kNoMatch;
  return TextKind(text);
}

// Whether text at the start of a sector opens a file: a byte-order mark, an XML or HTML
// declaration, a script's interpreter line.
bool OpensTextFile(const uint8_t* p, size_t n) {
  const std::string_view t(reinterpret_cast<const char*>(p), std::min<size_t>(n, 16));
  return t.rfind("\xEF\xBB\xBF", 0) == 0 || t.rfind("<?xml", 0) == 0 ||
         StartsWithNoCase(t, "<!doctype") || StartsWithNoCase(t, "<html") ||
         t.rfind("<?php", 0) == 0 || t.rfind("#!/", 0) == 0;
}

// Random bytes after a text file's end pass for text one time in three, so a byte or two of
// them often cling to the file. When the text ends within a few bytes after a natural end (a
// line end, or the '>', '}' or ']' that closes markup and data) and what stopped it is not a
// zero (the padding a file system writes), those few bytes are taken for strays and dropped.
uint64_t TrimStrayBytes(FileBytes& file, uint64_t bom, uint64_t end, Encoding enc) {
  const size_t unit = enc == Encoding::kUtf8 ? 1 : 2;
  const size_t window = enc == Encoding::kUtf8 ? 8 : 16;
  const uint8_t* after = file.Peek(end, 1);
  if (after == nullptr || after[0] == 0 || end - bom < window) return end;
  const uint8_t* tail = file.Peek(end - window, window);
  if (tail == nullptr) return end;
  for (size_t i = window; i >= unit; i -= unit) {
    const size_t at = i - unit;
    const uint16_t c = enc == Encoding::kUtf8      ? tail[at]
                       : enc == Encoding::kUtf16Le ? le16(tail, at)
                                                   : be16(tail, at);
    if (c == '\n' || c == '>' || c == '}' || c == ']') return end - window + i;
  }
  return end;
}

}  // namespace

// Any first byte can start text, and the test stands last, after every other row's.
const HeaderTest kTextHeader{TestText, {0, {}}};

uint64_t MeasureText(CarvingContext& ctx, const uint8_t* bytes, size_t count) {
  size_t bom = 0;
  const Encoding enc = EncodingOf(bytes, count, &bom);
  const uint32_t ss = ctx.sector_size;
  uint64_t at = bom;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    for (;;) {
      size_t got = 0;
      const uint8_t* p = file.PeekUpTo(at, FileBytes::kMaxSpan, &got);
      if (p == nullptr) break;
      bool cut = false;
      const size_t run = TextRun(p, got, enc, &cut);
      uint64_t opened = 0;
      // A sector inside the run that opens a text file of its own ends this one: a piece of an
      // older text file is often followed at once by the next file.
      const uint64_t first_boundary = (at / ss + 1) * ss;
      for (uint64_t b = first_boundary; b < at + run; b += ss) {
        if (OpensTextFile(p + (b - at), at + got - b)) {
          opened = b;
          break;
        }
      }
      if (opened != 0) {
        at = opened;
        break;
      }
      at += run;
      if (cut) {
        // A character split by the end of the span: look again from its first byte.
        size_t again = 0;
        const uint8_t* q = file.PeekUpTo(at, 8, &again);
        if (q == nullptr || TextRun(q, again, enc, &cut) == 0) break;
        continue;
      }
      if (run < got) {  // a byte that is no text
        at = TrimStrayBytes(file, bom, at, enc);
        break;
      }
    }
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(at, ss);
  // UTF-16 text ends on a whole code unit, and so does the file.
  if (enc != Encoding::kUtf8 && (at - bom) % 2 != 0) --at;
  // Text of another file may follow on the next sectors: a header that is not text ends it.
  return CutAtNextHeader(ctx, at);
}

}  // namespace korvalin::filetype

// Office Open XML documents: ZIP packages whose part names tell the application ("word/",
// "ppt/", "xl/"). The test reads up to 20 sectors from the header and classifies the entry names
// of the local and central directory headers it meets, alternating between the two kinds; a
// package whose names decide nothing, but that holds a "[Content_Types].xml" part, is an Office
// Open XML package of another application (mso07); one without it is left to the later rows
// (OpenDocument, EPUB, ZIP). The length is the ZIP length.
#include <algorithm>
#include <cstring>

#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr uint32_t kSectorsPerRead = 4;
constexpr int kReads = 5;
constexpr size_t kOverlap = 4;  // kept from one read so that signatures across reads are found

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The application an entry name belongs to, or kNoMatch.
TypeCode ClassifyName(const uint8_t* buf, size_t size, size_t name, size_t length_field,
                      bool* content_types) {
  if (name >= size) return TypeCode::kNoMatch;
  size_t length = size - name;
  if (length_field + 2 <= size) length = std::min<size_t>(length, le16(buf, length_field));
  std::string_view text(reinterpret_cast<const char*>(buf) + name, length);
  if (text == "[Content_Types].xml") *content_types = true;
  if (StartsWithIgnoringCase(text, "word")) return TypeCode::kDocx;
  if (StartsWithIgnoringCase(text, "ppt")) return TypeCode::kPptx;
  if (StartsWithIgnoringCase(text, "xl")) return TypeCode::kXlsx;
  return TypeCode::kNoMatch;
}

TypeCode ClassifyRead(const uint8_t* buf, size_t size, bool* content_types) {
  constexpr std::string_view kLocal = Marker("PK\x03\x04");
  constexpr std::string_view kCentral = Marker("PK\x01\x02");
  const size_t end_record = FindForward(buf, size, Marker("PK\x05\x06"));
  size_t next_local = 0;
  size_t next_central = 0;
  bool locals_done = false;
  bool centrals_done = false;
  while (!locals_done || !centrals_done) {
    if (!locals_done) {
      size_t at = FindForward(buf, size, kLocal, next_local);
      if (at == kNotFound || (end_record != kNotFound && at > end_record)) {
        locals_done = true;
      } else {
        TypeCode code = ClassifyName(buf, size, at + 30, at + 26, content_types);
        if (code != TypeCode::kNoMatch) return code;
        next_local = at + kLocal.size();
      }
    }
    if (!centrals_done) {
      size_t at = FindForward(buf, size, kCentral, next_central);
      if (at == kNotFound || (end_record != kNotFound && at > end_record) || size - at < 48) {
        centrals_done = true;
      } else {
        TypeCode code = ClassifyName(buf, size, at + 46, at + 28, content_types);
        if (code != TypeCode::kNoMatch) return code;
        next_central = at + kCentral.size();
      }
    }
  }
  return TypeCode::kNoMatch;
}

TypeCode TestOfficeOpenXml(CarvingContext& ctx, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "PK\x03\x04") && !At(p, count, 31, "[Content_Types].xml")) {
    return TypeCode::kNoMatch;
  }
  const uint32_t ss = ctx.sector_size;
  uint8_t* buf = ctx.probe_buffer();
  if (buf == nullptr || kOverlap + size_t{kSectorsPerRead} * ss > CarvingContext::kProbeBytes) {
    return TypeCode::kNoMatch;
  }
  size_t kept = 0;
  bool content_types = false;
  for (int read = 0; read < kReads; ++read) {
    uint64_t lba = ctx.current_sector + uint64_t{kSectorsPerRead} * read;
    uint64_t available = ctx.source.sector_count > lba ? ctx.source.sector_count - lba : 0;
    uint32_t sectors = static_cast<uint32_t>(std::min<uint64_t>(kSectorsPerRead, available));
    const uint32_t got = sectors == 0 ? 0 : ctx.ReadSectorsUpTo(lba, sectors, buf + kept);
    if (got == 0) break;
    size_t size = kept + size_t{got} * ss;
    TypeCode code = ClassifyRead(buf, size, &content_types);
    if (code != TypeCode::kNoMatch) return code;
    if (got < sectors) break;  // the next read would start at a bad sector
    std::memmove(buf, buf + size - kOverlap, kOverlap);
    kept = kOverlap;
  }
  return content_types ? TypeCode::kMso07 : TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kOfficeOpenXmlHeader{TestOfficeOpenXml, {0, {}}};

uint64_t MeasureOfficeOpenXml(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToEndOfCentralDirectory(ctx, 134217727);
}

}  // namespace korvalin::filetype

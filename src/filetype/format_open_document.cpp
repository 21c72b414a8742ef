// OpenDocument text, spreadsheet and presentation files, and EPUB books: ZIP packages whose
// first member is an uncompressed "mimetype" file naming the kind of package. The length is the
// ZIP length.
#include "filetype/format_support.h"
#include "filetype/formats.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kNameAt = 30;
constexpr size_t kContentAt = kNameAt + 8;

TypeCode TestOpenDocument(CarvingContext&, const uint8_t* p, size_t count) {
  if (!At(p, count, 0, "PK\x03\x04") || !At(p, count, kNameAt, "mimetype")) {
    return TypeCode::kNoMatch;
  }
  // Stored, with no extra field, so that the content follows the name.
  if (le16(p, 8) != 0 || le16(p, 26) != 8 || le16(p, 28) != 0) return TypeCode::kNoMatch;
  const uint32_t size = le32(p, 18);
  if (size > 100 || kContentAt + size > count) return TypeCode::kNoMatch;
  std::string_view type(reinterpret_cast<const char*>(p) + kContentAt, size);
  constexpr std::string_view kOasis = "application/vnd.oasis.opendocument.";
  if (type == "application/epub+zip") return TypeCode::kEpub;
  if (type.substr(0, kOasis.size()) != kOasis) return TypeCode::kNoMatch;
  std::string_view kind = type.substr(kOasis.size());
  if (kind == "text") return TypeCode::kOdt;
  if (kind == "spreadsheet") return TypeCode::kOds;
  if (kind == "presentation") return TypeCode::kOdp;
  return TypeCode::kNoMatch;
}

}  // namespace

const HeaderTest kOpenDocumentHeader{TestOpenDocument, {1, {'P'}}};

uint64_t MeasureOpenDocument(CarvingContext& ctx, const uint8_t*, size_t) {
  return MeasureToEndOfCentralDirectory(ctx, 4 * kGiB);
}

}  // namespace korvalin::filetype

// The signature table. Row order is the order of every search: the first row whose test claims
// a sector wins, and the first row of a code gives carved files their extension. Several rows
// share a family's test and rule; a family's test may answer with another row's code (the
// office tests tell Word, Excel and PowerPoint apart from any of their rows).
//
// The four-byte "fla" test would also claim every Word, Excel and PowerPoint file, so its row
// stands after the office rows.
//
// Text, whose test accepts any sector that starts with enough written text, stands last.
//
// Rows added for types the first table lacked stand where they cannot take a sector from an
// older row: after the rows whose test they share (a family test names the new type itself,
// as the TIFF test names camera raw files), or before the ZIP row only for packages that the
// Office Open XML test does not claim (OpenDocument, EPUB).
#include "filetype/signature_table.h"

#include <array>
#include <string>
#include <unordered_map>

#include "filetype/formats.h"

namespace korvalin::filetype {

using T = TypeCode;

// clang-format off
constexpr SignatureRow kSignatureTable[kSignatureRowCount + 1] = {
    // extension  code       header test                  length rule
    {"mpeg",  T::kMpeg,  &kMpegHeader,               MeasureMpeg},
    {"mpg",   T::kMpeg,  &kMpegHeader,               MeasureMpeg},
    {"vob",   T::kMpeg,  &kMpegHeader,               MeasureMpeg},
    {"mp4",   T::kMp4,   &kMp4Header,                MeasureMp4},
    {"rmvb",  T::kRmvb,  &kRealMediaHeader,          MeasureRealMedia},
    {"rm",    T::kRmvb,  &kRealMediaHeader,          MeasureRealMedia},
    {"wmv",   T::kWmv,   &kAsfHeader,                MeasureAsf},
    {"asf",   T::kWmv,   &kAsfHeader,                MeasureAsf},
    {"wma",   T::kWmv,   &kAsfHeader,                MeasureAsf},
    {"swf",   T::kSwf,   &kSwfHeader,                MeasureSwf},
    {"avi",   T::kAvi,   &kAviHeader,                MeasureRiff},
    {"flv",   T::kFlv,   &kFlvHeader,                MeasureFlv},
    {"3gp",   T::k3gp,   &k3gpHeader,                Measure3gp},
    {"mkv",   T::kMkv,   &kMatroskaHeader,           MeasureMatroska},
    {"webm",  T::kWebm,  &kMatroskaHeader,           MeasureMatroska},
    {"ts",    T::kTs,    &kTransportStreamHeader,    MeasureTransportStream},
    {"mts",   T::kMts,   &kMtsHeader,                MeasureMts},
    {"mxf",   T::kMxf,   &kMxfHeader,                MeasureMxf},
    {"mp3",   T::kMp3,   &kMp3Header,                MeasureMp3},
    {"mid",   T::kMid,   &kMidiHeader,               MeasureMidi},
    {"ape",   T::kApe,   &kApeHeader,                MeasureApe},
    {"wav",   T::kWav,   &kWavHeader,                MeasureRiff},
    {"mov",   T::kMov,   &kQuickTimeHeader,          MeasureQuickTime},
    {"m4a",   T::kM4a,   &kIsoMediaHeader,           MeasureIsoMedia},
    {"cr3",   T::kCr3,   &kIsoMediaHeader,           MeasureIsoMedia},
    {"heic",  T::kHeic,  &kIsoMediaHeader,           MeasureIsoMedia},
    {"avif",  T::kAvif,  &kIsoMediaHeader,           MeasureIsoMedia},
    {"mp2",   T::kMp2,   &kMp2Header,                MeasureMp2},
    {"mmf",   T::kMmf,   &kMmfHeader,                MeasureMmf},
    {"flac",  T::kFlac,  &kFlacHeader,               MeasureFlac},
    {"ogg",   T::kOgg,   &kOggHeader,                MeasureOgg},
    {"opus",  T::kOpus,  &kOggHeader,                MeasureOgg},
    {"gif",   T::kGif,   &kGifHeader,                MeasureGif},
    {"bmp",   T::kBmp,   &kBmpHeader,                MeasureBmp},
    {"dib",   T::kBmp,   &kBmpHeader,                MeasureBmp},
    {"jpg",   T::kJpg,   &kJpegHeader,               MeasureJpeg},
    {"jpeg",  T::kJpg,   &kJpegHeader,               MeasureJpeg},
    {"jpe",   T::kJpg,   &kJpegHeader,               MeasureJpeg},
    {"jfif",  T::kJpg,   &kJpegHeader,               MeasureJpeg},
    {"png",   T::kPng,   &kPngHeader,                MeasurePng},
    {"psd",   T::kPsd,   &kPsdHeader,                MeasurePsd},
    {"tif",   T::kTif,   &kTiffHeader,               MeasureTiff},
    {"tiff",  T::kTif,   &kTiffHeader,               MeasureTiff},
    {"cr2",   T::kCr2,   &kTiffHeader,               MeasureTiff},
    {"nef",   T::kNef,   &kTiffHeader,               MeasureTiff},
    {"arw",   T::kArw,   &kTiffHeader,               MeasureTiff},
    {"dng",   T::kDng,   &kTiffHeader,               MeasureTiff},
    {"orf",   T::kOrf,   &kTiffHeader,               MeasureTiff},
    {"rw2",   T::kRw2,   &kTiffHeader,               MeasureTiff},
    {"ico",   T::kIco,   &kIconHeader,               MeasureIcon},
    {"webp",  T::kWebp,  &kWebpHeader,               MeasureRiff},
    {"doc",   T::kDoc,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"dot",   T::kDoc,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"wps",   T::kDoc,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"wpt",   T::kDoc,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"xls",   T::kXls,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"xlt",   T::kXls,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"xla",   T::kXls,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"et",    T::kXls,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"ett",   T::kXls,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"ppt",   T::kPpt,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"pot",   T::kPpt,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"pps",   T::kPpt,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"dps",   T::kPpt,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"dpt",   T::kPpt,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"ole",   T::kOle,   &kCompoundFileHeader,       MeasureCompoundFile},
    {"docx",  T::kDocx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"docm",  T::kDocx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"dotm",  T::kDocx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"dotx",  T::kDocx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xlsx",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xlsb",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xlsm",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xlsx",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xlam",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xltx",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"xltm",  T::kXlsx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"pptx",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"pptm",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"potx",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"potm",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"ppsx",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"ppsm",  T::kPptx,  &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"mso07", T::kMso07, &kOfficeOpenXmlHeader,      MeasureOfficeOpenXml},
    {"odt",   T::kOdt,   &kOpenDocumentHeader,       MeasureOpenDocument},
    {"ods",   T::kOds,   &kOpenDocumentHeader,       MeasureOpenDocument},
    {"odp",   T::kOdp,   &kOpenDocumentHeader,       MeasureOpenDocument},
    {"epub",  T::kEpub,  &kOpenDocumentHeader,       MeasureOpenDocument},
    {"pdf",   T::kPdf,   &kPdfHeader,                MeasurePdf},
    {"rtf",   T::kRtf,   &kRtfHeader,                MeasureRtf},
    {"gz",    T::kGz,    &kGzipHeader,               MeasureGzip},
    {"gzip",  T::kGz,    &kGzipHeader,               MeasureGzip},
    {"7z",    T::k7z,    &k7zHeader,                 Measure7z},
    {"zip",   T::kZip,   &kZipHeader,                MeasureZip},
    {"rar",   T::kRar,   &kRarHeader,                MeasureRar},
    {"cab",   T::kCab,   &kCabinetHeader,            MeasureCabinet},
    {"tar",   T::kTar,   &kTarHeader,                MeasureTar},
    {"bz2",   T::kBz2,   &kBzip2Header,              MeasureBzip2},
    {"xz",    T::kXz,    &kXzHeader,                 MeasureXz},
    {"zst",   T::kZst,   &kZstdHeader,               MeasureZstd},
    {"exe",   T::kExe,   &kPortableExecutableHeader, nullptr},
    {"dll",   T::kDll,   &kPortableExecutableHeader, nullptr},
    {"sys",   T::kSys,   &kPortableExecutableHeader, nullptr},
    {"gho",   T::kGho,   &kGhostHeader,              nullptr},
    {"db",    T::kDb,    &kSqliteHeader,             MeasureSqlite},
    {"dbx",   T::kDbx,   &kDbxHeader,                MeasureDbx},
    {"pst",   T::kPst,   &kPstHeader,                MeasurePst},
    {"fla",   T::kFla,   &kFlaHeader,                MeasureFla},
    {"ttf",   T::kTtf,   &kTrueTypeHeader,           MeasureTrueType},
    {"otf",   T::kOtf,   &kTrueTypeHeader,           MeasureTrueType},
    {"ico",   T::kIco,   &kIconHeader,               MeasureIcon},
    {"txt",   T::kTxt,   &kTextHeader,               MeasureText},
    {"csv",   T::kCsv,   &kTextHeader,               MeasureText},
    {"html",  T::kHtml,  &kTextHeader,               MeasureText},
    {"htm",   T::kHtml,  &kTextHeader,               MeasureText},
    {"xml",   T::kXml,   &kTextHeader,               MeasureText},
    {"json",  T::kJson,  &kTextHeader,               MeasureText},
    {"c",     T::kC,     &kTextHeader,               MeasureText},
    {"py",    T::kPy,    &kTextHeader,               MeasureText},
    {"js",    T::kJs,    &kTextHeader,               MeasureText},
    {"sh",    T::kSh,    &kTextHeader,               MeasureText},
    {"php",   T::kPhp,   &kTextHeader,               MeasureText},
    {"",      T::kNoMatch, nullptr,                  nullptr},
};
// clang-format on

namespace {

// Built at compile time: for each code, the earliest row that carries it, so later rows of the
// same code never name carved files. Example: kJpg's first row is "jpg", so a JPEG found by
// content is carved as .jpg even though rows for "jpeg", "jpe" and "jfif" follow; kXls gets "xls"
// and kPptx gets "pptx". A code that no row carries keeps a null entry.
constexpr std::array<const SignatureRow*, kTypeCodeCount> BuildFirstRows() {
  // Value-initialised, so every slot starts null and stays null until a row fills it.
  std::array<const SignatureRow*, kTypeCodeCount> first{};
  // Walks in table order, so "first" means the same row that wins a search.
  for (const SignatureRow& row : kSignatureTable) {
    // Stops at the terminator, so the kNoMatch slot is never filled.
    if (row.code == TypeCode::kNoMatch) break;
    // Only an empty slot is filled, which keeps the earliest row when several rows share a code,
    // as the three MPEG rows or the four kDoc rows do.
    if (first[ToInt(row.code)] == nullptr) first[ToInt(row.code)] = &row;
  }
  return first;
}

// Filled at compile time from the constexpr table, so no lookup depends on start-up order or costs
// work at run time.
constexpr std::array<const SignatureRow*, kTypeCodeCount> kFirstRows = BuildFirstRows();

// ASCII only: bytes outside A to Z, non-ASCII bytes included, pass unchanged, and no locale is
// consulted.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Constant time: one index into the array built above.
const SignatureRow* FirstRowForCode(TypeCode code) {
  int i = ToInt(code);
  // A code at or beyond kTypeCodeCount would fall outside the array, so it gives null instead of a
  // read past the end; kNoMatch (49) is inside the array, but its slot was never filled.
  return i < kTypeCodeCount ? kFirstRows[i] : nullptr;  // null for kNoMatch
}

// Only a whole extension matches: "jp" and "jpgx" find nothing.
const SignatureRow* FindRowByExtension(std::string_view extension) {
  // Asked for every found file (content checks, listings): a lookup table, made once, of the
  // first row of each extension.
  static const std::unordered_map<std::string, const SignatureRow*> rows = [] {
    // Built on the first call; C++ runs a static local's initialiser once, even when several
    // threads make that first call together.
    std::unordered_map<std::string, const SignatureRow*> m;
    // Table order again, so each extension is met first at its earliest row.
    for (const SignatureRow& row : kSignatureTable) {
      if (row.code == TypeCode::kNoMatch) break;
      // emplace leaves an existing key alone, so an extension that several rows carry keeps its
      // first row, the same row a search in table order reaches first.
      m.emplace(row.extension, &row);
    }
    return m;
  }();
  // Longer input cannot name any row, since the longest extension in the table is five characters
  // ("mso07"), and the cap keeps the copy inside the fixed buffer below.
  constexpr size_t kLongestExtension = 16;
  // Empty input is refused before any lookup, so it never matches anything.
  if (extension.empty() || extension.size() > kLongestExtension) return nullptr;
  char lower[kLongestExtension];
  // Lower-cased because every stored extension is lower case: "JPG" and "Jpg" both find the "jpg"
  // row.
  for (size_t i = 0; i < extension.size(); ++i) lower[i] = Lower(extension[i]);
  // Only the first extension.size() bytes of the buffer were written, so the key is built from
  // exactly those bytes.
  auto it = rows.find(std::string(lower, extension.size()));
  // An unknown extension gives null, and so does one with a leading dot, because stored extensions
  // carry none.
  return it == rows.end() ? nullptr : it->second;
}

}  // namespace korvalin::filetype

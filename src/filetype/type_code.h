// The types that can be found by content alone. A TypeCode names one carved type; kNoMatch
// means "nothing recognised" and also ends the signature table.
#pragma once

#include <cstdint>

namespace korvalin::filetype {

enum class TypeCode : uint8_t {
  kDoc = 0,
  kDocx = 1,
  kOle = 2,  // a compound file that is neither Word, Excel nor PowerPoint
  kXls = 3,
  kXlsx = 4,
  kPpt = 5,
  kPptx = 6,
  kMso07 = 7,
  kPdf = 8,
  kGho = 9,
  kJpg = 10,
  kMp2 = 11,
  kMp3 = 12,
  kMid = 13,
  kMmf = 14,
  kMpeg = 15,
  k3gp = 16,
  kMov = 17,
  kMp4 = 18,
  kMkv = 19,
  kTs = 20,
  kWav = 21,
  kAvi = 22,
  kRmvb = 23,
  kWmv = 24,
  kApe = 25,
  kSwf = 26,
  kFlv = 27,
  kPsd = 28,
  kBmp = 29,
  kPng = 30,
  kGif = 31,
  kTif = 32,
  kCab = 33,
  k7z = 34,
  kZip = 35,
  kGz = 36,
  kRar = 37,
  kPst = 38,
  kDb = 39,
  kDbx = 40,
  kExe = 41,
  kDll = 42,
  kSys = 43,
  kFla = 44,
  kTtf = 45,
  kIco = 46,
  kMts = 47,
  kMxf = 48,
  kNoMatch = 49,
  // Types added after the first table; they follow the no-match code so that it keeps its
  // value.
  kCr2 = 50,  // camera raw files on TIFF
  kNef = 51,
  kArw = 52,
  kDng = 53,
  kOrf = 54,
  kRw2 = 55,
  kCr3 = 56,  // camera raw on ISO media boxes
  kHeic = 57,
  kAvif = 58,
  kWebp = 59,
  kFlac = 60,
  kOgg = 61,
  kOpus = 62,
  kM4a = 63,
  kWebm = 64,
  kOdt = 65,
  kOds = 66,
  kOdp = 67,
  kEpub = 68,
  kRtf = 69,
  kTar = 70,
  kBz2 = 71,
  kXz = 72,
  kZst = 73,
  kOtf = 74,
  // Text, typed by its content.
  kTxt = 75,
  kCsv = 76,
  kHtml = 77,
  kXml = 78,
  kJson = 79,
  kC = 80,  // C and C++ source
  kPy = 81,
  kJs = 82,
  kSh = 83,
  kPhp = 84,
};

// One past the largest code; every code below it except kNoMatch names a type.
inline constexpr int kTypeCodeCount = 85;

constexpr int ToInt(TypeCode code) { return static_cast<int>(code); }

// The TIFF-based camera raw types, which a TIFF test tells apart by their header.
constexpr bool IsTiffRaw(TypeCode code) {
  return code == TypeCode::kCr2 || code == TypeCode::kNef || code == TypeCode::kArw ||
         code == TypeCode::kDng || code == TypeCode::kOrf || code == TypeCode::kRw2;
}

// The text types. Their test is weak evidence (any run of written text passes), so a text row
// never ends another file, and a file found by name is not checked against it.
constexpr bool IsTextType(TypeCode code) {
  return code >= TypeCode::kTxt && code <= TypeCode::kPhp;
}

}  // namespace korvalin::filetype

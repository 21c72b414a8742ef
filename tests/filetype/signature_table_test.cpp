// The table's order and naming, and the first-byte dispatch against the plain walk over the
// rows.
#include "filetype/signature_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "carving_test_support.h"
#include "filetype/identify.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;
using testing::Sample;

TEST(SignatureTable, CarvedFilesAreNamedAfterTheFirstRowOfTheirCode) {
  ASSERT_EQ(kSignatureTable[kSignatureRowCount].code, TypeCode::kNoMatch);
  for (int code = 0; code < kTypeCodeCount; ++code) {
    if (code == ToInt(TypeCode::kNoMatch)) continue;
    EXPECT_NE(FirstRowForCode(static_cast<TypeCode>(code)), nullptr) << code;
  }
  const std::pair<TypeCode, const char*> kNames[] = {
      {TypeCode::kRmvb, "rmvb"}, {TypeCode::kWmv, "wmv"},   {TypeCode::kMpeg, "mpeg"},
      {TypeCode::kJpg, "jpg"},   {TypeCode::kTif, "tif"},   {TypeCode::kBmp, "bmp"},
      {TypeCode::kGz, "gz"},     {TypeCode::kDoc, "doc"},   {TypeCode::kXls, "xls"},
      {TypeCode::kPpt, "ppt"},   {TypeCode::kOle, "ole"},   {TypeCode::kDocx, "docx"},
      {TypeCode::kXlsx, "xlsx"}, {TypeCode::kPptx, "pptx"}, {TypeCode::kMso07, "mso07"},
      {TypeCode::kFla, "fla"},   {TypeCode::kIco, "ico"},
  };
  for (auto [code, name] : kNames) EXPECT_STREQ(FirstRowForCode(code)->extension, name);
}

TEST(SignatureTable, OfficeDocumentsAreNotClaimedAsFlash) {
  // The four-byte flash test also accepts every compound file, so its row must come after all
  // office rows, and compound files must come out as their office kind.
  size_t fla = 0;
  size_t last_office = 0;
  for (size_t i = 0; i < kSignatureRowCount; ++i) {
    TypeCode c = kSignatureTable[i].code;
    if (c == TypeCode::kFla) fla = i;
    if (ToInt(c) <= ToInt(TypeCode::kMso07)) last_office = i;
  }
  EXPECT_GT(fla, last_office);
  CarvingContext ctx;
  testing::ImageBuilder image;
  image.Place(Sample("sample.doc"));
  CarvedFile out;
  ASSERT_EQ(testing::Carve(ctx, image.bytes(), 0, &out), 0);
  EXPECT_STREQ(out.name, "0.doc");
  // Only the first four bytes of the signature: the flash row takes it.
  std::vector<uint8_t> flash(kSector, 0x5A);
  std::memcpy(flash.data(), "\xD0\xCF\x11\xE0", 4);
  ASSERT_EQ(testing::Carve(ctx, flash, 0, &out), 0);
  EXPECT_STREQ(out.name, "0.fla");
}

TEST(SignatureTable, RowsAddedLaterTakeNothingFromTheFirstOnes) {
  // The samples are all of the first table's types: each is still claimed by a row of one of
  // those types, with no row of a later type in the way.
  CarvingContext ctx;
  ASSERT_TRUE(ctx.AllocateBuffers());
  for (const auto& entry : std::filesystem::directory_iterator(testing::SampleDir())) {
    auto bytes = korvalin::testing::ReadFileBytes(entry.path());
    MemorySectors sectors(bytes, kSector);
    ctx.source = sectors.source();
    ctx.current_sector = ctx.start_sector = 0;
    const SignatureRow* row = nullptr;
    TypeCode code = IdentifyHeader(ctx, bytes.data(), std::min<size_t>(bytes.size(), kSector), &row);
    ASSERT_NE(row, nullptr) << entry.path();
    EXPECT_LT(ToInt(code), ToInt(TypeCode::kNoMatch)) << entry.path();
    EXPECT_LT(ToInt(row->code), ToInt(TypeCode::kNoMatch)) << entry.path();
  }
}

TEST(SignatureTable, RowsWithoutRuleAreTheUncarvedTypes) {
  std::string uncarved;
  for (size_t i = 0; i < kSignatureRowCount; ++i) {
    if (kSignatureTable[i].rule == nullptr)
      uncarved += std::string(kSignatureTable[i].extension) + " ";
  }
  EXPECT_EQ(uncarved, "exe dll sys gho ");
}

TEST(SignatureTable, LookupByExtensionIgnoresCase) {
  EXPECT_EQ(FindRowByExtension("JPEG")->code, TypeCode::kJpg);
  EXPECT_EQ(FindRowByExtension("Xlsx")->code, TypeCode::kXlsx);
  EXPECT_EQ(FindRowByExtension("ts")->code, TypeCode::kTs);
  EXPECT_EQ(FindRowByExtension("TXT")->code, TypeCode::kTxt);
  EXPECT_EQ(FindRowByExtension("docm2"), nullptr);
  EXPECT_EQ(FindRowByExtension(""), nullptr);
}

// The dispatch must give the row-order walk's answer for every sector: real headers, the same
// headers with every possible first byte, noise and zeros. A test whose declared first bytes
// miss one it accepts fails here.
TEST(Dispatch, AgreesWithTheRowOrderWalk) {
  std::vector<std::vector<uint8_t>> images;
  for (const auto& entry : std::filesystem::directory_iterator(testing::SampleDir())) {
    images.push_back(korvalin::testing::ReadFileBytes(entry.path()));
  }
  std::mt19937 gen(5);
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> noise(4 * kSector);
    for (auto& b : noise) b = static_cast<uint8_t>(gen());
    images.push_back(noise);
  }
  images.push_back(std::vector<uint8_t>(4 * kSector, 0));
  ASSERT_GT(images.size(), 100u);

  CarvingContext ctx;
  ASSERT_TRUE(ctx.AllocateBuffers());
  size_t matched = 0;
  for (const auto& image : images) {
    MemorySectors sectors(image, kSector);
    ctx.source = sectors.source();
    std::vector<uint8_t> head(image.begin(), image.begin() + kSector);
    for (int first = -1; first < 256; ++first) {
      if (first >= 0) head[0] = static_cast<uint8_t>(first);
      for (bool ts_flag : {false, true}) {
        ctx.ts_flag = ts_flag;
        ctx.current_sector = ctx.start_sector = 0;
        const SignatureRow* fast_row = nullptr;
        const SignatureRow* walk_row = nullptr;
        TypeCode fast = IdentifyHeader(ctx, head.data(), head.size(), &fast_row);
        TypeCode walk = IdentifyHeaderInRowOrder(ctx, head.data(), head.size(), &walk_row);
        ASSERT_EQ(fast, walk) << "first byte " << first;
        if (fast != TypeCode::kNoMatch) {
          ASSERT_EQ(fast_row, walk_row);
          ++matched;
        }
      }
    }
  }
  EXPECT_GT(matched, 80u);
}

}  // namespace
}  // namespace korvalin::filetype

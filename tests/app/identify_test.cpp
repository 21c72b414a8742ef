// `korvalin identify`: what carving makes of ordinary files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_support.h"

namespace korvalin {
namespace {

using testing::RunKorvalin;
using testing::ShellQuote;

// Path to the generated sample files that EnsureFixture provides for filetypes.sh, shared by every
// test here.
std::filesystem::path Samples() {
  return testing::EnsureFixture("filetypes.sh", "filetypes") / "filetypes";
}

TEST(IdentifyCommand, NamesTypeAndMeasuredLength) {
  auto jpg = (Samples() / "sample.jpg").string();
  auto mxf = (Samples() / "sample.mxf").string();
  auto size = [](const std::string& p) { return std::to_string(std::filesystem::file_size(p)); };
  auto r = RunKorvalin("identify " + ShellQuote(jpg) + " " + ShellQuote(mxf));
  ASSERT_EQ(r.status, 0) << r.err;
  // A JPEG ends at its end marker; MXF has none and runs on to the end of its last sector.
  uint64_t mxf_padded = (std::filesystem::file_size(mxf) + 511) / 512 * 512;
  // The MXF length is rounded up to whole 512-byte sectors: a 1000-byte file gives
  // (1000+511)/512*512 = 1024.
  EXPECT_EQ(r.out, jpg + ": jpg, " + size(jpg) + " bytes (file is " + size(jpg) + " bytes)\n" +
                       mxf + ": mxf, " + std::to_string(mxf_padded) + " bytes (file is " +
                       size(mxf) + " bytes)\n");
}

TEST(IdentifyCommand, UnknownUncarvedEmptyAndMissingFiles) {
  testing::TempDir tmp;
  testing::WriteFileBytes(tmp / "text.txt", std::vector<uint8_t>(700, 'a'));
  testing::WriteFileBytes(tmp / "empty", {});
  // A bare PE layout: "MZ", byte 60 pointing to 0x80, the "PE\0\0" signature there, and 0x02
  // (executable image) in the COFF characteristics, enough to be named exe without being carved.
  std::vector<uint8_t> exe(1024, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  exe[60] = 0x80;
  std::memcpy(exe.data() + 0x80, "PE\0\0", 4);
  exe[0x80 + 22] = 0x02;
  testing::WriteFileBytes(tmp / "prog.exe", exe);
  auto path = [&](const char* n) { return ShellQuote((tmp / n).string()); };
  // "missing" is never written, and an empty name quotes the temporary folder itself, which gives
  // the "is a folder" error.
  auto r = RunKorvalin("identify " + path("text.txt") + " " + path("prog.exe") + " " +
                       path("empty") + " " + path("missing") + " " + path(""));
  // Exit status 1 comes with the two unreadable inputs, while the readable files still get a line
  // each.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("text.txt: no known type (file is 700 bytes)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("prog.exe: exe, recognised but not carved (file is 1024 bytes)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("empty: empty file\n"), std::string::npos);
  EXPECT_NE(r.err.find("missing: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
  // With no file named at all, identify exits with 2 instead.
  EXPECT_EQ(RunKorvalin("identify").status, 2);
}

}  // namespace
}  // namespace korvalin

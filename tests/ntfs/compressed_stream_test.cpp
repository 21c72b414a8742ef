// Compressed NTFS streams: the LZNT1 decoder on hand-made chunks, and deleted files that
// ntfs-3g wrote compressed, recovered through the quick engine and compared with the files as
// they were written (sleuthkit's istat confirms that they are stored compressed).
#include "ntfs/compressed_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "ntfs/fast_ntfs_recovery.h"
#include "ntfs/mft_layout.h"
#include "ntfs/mft_record.h"
#include "platform/error_codes.h"
#include "support/scan_log_for_tests.h"
#include "support/test_support.h"

namespace korvalin::ntfs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The data of a compressed chunk, token by token: a flag byte opens every group of eight.
class Tokens {
 public:
  // Each character becomes one literal token with its flag bit clear, so ten characters span two
  // flag groups: a flag byte, eight literals, a second flag byte and two literals.
  Tokens& Lit(std::string_view text) {
    for (char c : text) {
      Flag(false);
      bytes_.push_back(static_cast<uint8_t>(c));
    }
    return *this;
  }
  // A back-reference token, written as its raw 16-bit value.
  Tokens& Ref(uint16_t token) {
    Flag(true);
    // The token goes out low byte first, so Ref(0x2006) writes 0x06 and then 0x20.
    bytes_.push_back(static_cast<uint8_t>(token));
    bytes_.push_back(static_cast<uint8_t>(token >> 8));
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void Flag(bool reference) {
    // When a group of eight tokens begins, a zero flag byte is reserved and its index kept in
    // flag_at_; later tokens of that group set their bit there, bit 0 for the first. Example:
    // Lit("abc").Ref(0x2006) gives 0x08, 'a', 'b', 'c', 0x06, 0x20.
    if (count_ % 8 == 0) {
      flag_at_ = bytes_.size();
      bytes_.push_back(0);
    }
    if (reference) bytes_[flag_at_] |= static_cast<uint8_t>(1u << (count_ % 8));
    ++count_;
  }
  Bytes bytes_;
  size_t flag_at_ = 0;
  // Counts tokens, not bytes; it alone decides when the next flag byte is due.
  int count_ = 0;
};

// A chunk: its header (size − 1 in the low 12 bits, the usual signature, bit 15 when
// compressed) and its data.
Bytes Chunk(bool compressed, const Bytes& data) {
  // The low 12 bits hold size − 1, so the data must be 1 to 4096 bytes; 11 bytes of compressed
  // data give the header 0xB00A, written as 0x0A, 0xB0.
  uint16_t header = static_cast<uint16_t>((compressed ? 0xB000 : 0x3000) | (data.size() - 1));
  Bytes out{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
// Always marks the chunk compressed, even when every token is a literal.
Bytes Packed(const Tokens& t) { return Chunk(true, t.bytes()); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// `n` bytes that do not repeat within a short distance.
std::string Pattern(size_t n) {
  std::string s;
  // Values stay among the 90 characters from '!' on; stepping by 7 modulo 90 reaches each value
  // once per 90 bytes, and the i / 89 term shifts the cycle by one every 89 bytes. For example, i
  // = 0 gives '!' and i = 1 gives '('.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + (i * 7 + i / 89) % 90));
  return s;
}

TEST(Lznt1Test, DecodesChunks) {
  const std::string p100 = Pattern(100), p3000 = Pattern(3000), p4096 = Pattern(4096);
  const std::string hex = "0123456789abcdef";
  struct Case {
    const char* name;
    Bytes in;
    size_t out_size;
    int rc;
    // Compared with the whole output buffer after padding with zeros, so a decoder must zero the
    // gap a short chunk leaves: "xy" then "z" is 2 + 4094 + 1 = 4097 produced bytes, then 4095
    // zeros.
    Bytes expected;  // the output up to the end of the last chunk's bytes; zeros after it
  };
  // A reference splits into offset and length bits by its output position p in the chunk: at 3,
  // 0x2006 is offset 2 + 1 = 3 and length 6 + 3 = 9, repeating "abc"; at 100, (99 << 9) | 7 is
  // offset 100 and length 10; at 3000, offset 2999 reaches back to byte 1 for 15 + 3 = 18 bytes.
  // 0x0FFC at position 1 copies 4095 bytes to fill the 4096-byte chunk; 0x0FFD would need 4097, so
  // it is corrupt.
  const Case cases[] = {
      {"literals across two flag groups", Packed(Tokens().Lit("abcdefghij")), 8192, kOk,
       Text("abcdefghij")},
      {"reference at position 3", Packed(Tokens().Lit("abc").Ref(0x2006)), 8192, kOk,
       Text("abcabcabcabc")},
      {"overlapping reference", Packed(Tokens().Lit("a").Ref(0x0011)), 8192, kOk,
       Text(std::string(21, 'a'))},
      // Up to position 16 the offset has 4 bits; from 17 on, 5.
      {"reference at position 16", Packed(Tokens().Lit(hex).Ref(0xF000)), 8192, kOk,
       Text(hex + "012")},
      {"reference at position 17", Packed(Tokens().Lit(hex + "g").Ref((16 << 11) | 2)), 8192,
       kOk, Text(hex + "g01234")},
      {"reference at position 100", Packed(Tokens().Lit(p100).Ref((99 << 9) | 7)), 8192, kOk,
       Text(p100 + p100.substr(0, 10))},
      {"reference at position 3000", Packed(Tokens().Lit(p3000).Ref((2998 << 4) | 15)), 8192,
       kOk, Text(p3000 + p3000.substr(1, 18))},
      {"one reference fills the chunk", Packed(Tokens().Lit("a").Ref(0x0FFC)), 8192, kOk,
       Text(std::string(4096, 'a'))},
      {"uncompressed chunk", Chunk(false, Text(p4096)), 8192, kOk, Text(p4096)},
      {"a short chunk leaves zeros up to the next",
       Cat(Packed(Tokens().Lit("xy")), Packed(Tokens().Lit("z"))), 8192, kOk,
       Text("xy" + std::string(4094, '\0') + "z")},
      {"a zero header ends the data",
       Cat(Cat(Packed(Tokens().Lit("ab")), Bytes{0, 0}), Packed(Tokens().Lit("zz"))), 8192, kOk,
       Text("ab")},
      {"chunks past a full output are not read",
       Cat(Chunk(false, Text(p4096)), Bytes{0xFF, 0xBF}), 4096, kOk, Text(p4096)},
      // Damaged data.
      {"chunk longer than the input", Bytes{0x63, 0xB0, 0x00, 'a', 'b'}, 8192, kErrFileCorrupt,
       {}},
      {"reference before the chunk start", Packed(Tokens().Lit("ab").Ref(0x2000)), 8192,
       kErrFileCorrupt, {}},
      {"reference at position 0", Packed(Tokens().Ref(0x0000)), 8192, kErrFileCorrupt, {}},
      {"reference into the previous chunk",
       Cat(Packed(Tokens().Lit("abcd")), Packed(Tokens().Lit("x").Ref(0x1000))), 8192,
       kErrFileCorrupt, {}},
      {"reference past the chunk end", Packed(Tokens().Lit("a").Ref(0x0FFD)), 8192,
       kErrFileCorrupt, {}},
      {"token cut off", Chunk(true, Bytes{0x02, 'a', 0x05}), 8192, kErrFileCorrupt, {}},
      {"literals past the output", Packed(Tokens().Lit("abcdefghij")), 8, kErrFileCorrupt, {}},
      {"uncompressed chunk past the output", Chunk(false, Text(p4096)), 1024, kErrFileCorrupt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filling with 0xAA rather than zero makes the comparison prove that the decoder itself writes
    // the zeros after a short chunk.
    Bytes out(c.out_size, 0xAA);
    // Starts at a value no case expects, so a decoder that leaves the count unset fails.
    size_t produced = 12345;
    ASSERT_EQ(DecompressLznt1(c.in.data(), c.in.size(), out.data(), out.size(), &produced),
              c.rc);
    // On an error, neither the count nor the buffer is checked.
    if (c.rc != kOk) continue;
    EXPECT_EQ(produced, c.expected.size());
    Bytes want = c.expected;
    want.resize(c.out_size, 0);
    EXPECT_EQ(out, want);
  }
}

// --- Files that ntfs-3g stored compressed.

class CompressedNtfsTest : public ::testing::Test {
 protected:
  // The fixture image is copied into the temporary folder, so Patch changes only this test's copy
  // and the fixture stays as built.
  void SetUp() override {
    fixtures_ = testing::EnsureFixture("ntfs_compressed.sh", "ntfs_compressed.img");
    korvalin::testing::UseScanLogIn((tmp_ / "data"));
    image_ = tmp_ / "compressed.img";
    fs::copy_file(fixtures_ / "ntfs_compressed.img", image_);
  }
  void TearDown() override { core::ScanLogStore::ResetForTesting(); }

  // Scans the image and returns the deleted files of Packed/ by name.
  std::map<std::string, core::FoundFileRecord> ScanPacked(CFastNtfsRecovery* engine) {
    std::map<std::string, core::FoundFileRecord> out;
    EXPECT_EQ(engine->OpenImage(image_, 0), kOk);
    // A new scan folder is opened after the image and before Scan, the order every scan in these
    // tests follows.
    core::ScanLogStore::Instance().StartNewScanFolder();
    engine->SetCallbacks(nullptr, nullptr, nullptr, 100);
    EXPECT_EQ(engine->Scan(nullptr), kOk);
    core::RecordList top, files;
    // Top-level records are listed at depth 0 and the children of Packed at depth 1.
    EXPECT_EQ(engine->ListChildren(nullptr, 0, &top), kOk);
    for (const auto& r : top) {
      if (std::string(core::RecordName(r)) != "Packed") continue;
      EXPECT_EQ(engine->ListChildren(&r, 1, &files), kOk);
    }
    // Keyed by name, so a later record with the same name replaces an earlier one.
    for (const auto& r : files) out[std::string(core::RecordName(r))] = r;
    return out;
  }

  // Image offset of the $DATA attribute header of record `n`, and its first cluster.
  void LocateDataAttribute(uint32_t n, uint64_t* header, uint64_t* first_cluster_offset) {
    // A device and volume of its own read the image as it now stands on disk, independently of any
    // engine.
    disk::SectorDevice device;
    ASSERT_EQ(disk::OpenImageDevice(image_, &device), kOk);
    NtfsVolume volume;
    ASSERT_EQ(volume.Open(&device, 0, device.sector_count), kOk);
    std::vector<uint8_t> rec;
    ASSERT_EQ(volume.ReadRecord(n, &rec), kOk);
    AttributeWalker walker(rec.data(), rec.size());
    AttributeView a;
    // The empty loop stops at the first $DATA attribute or when the walker runs out; the assert
    // below tells the two apart.
    while (walker.Next(&a) && a.type != kAttrData) {
    }
    ASSERT_EQ(a.type, kAttrData);
    *header = volume.RecordSector(n) * 512 + a.offset;
    // The header offset is the record's first sector times 512 plus the attribute's offset inside
    // the record; the first run's cluster number times the cluster size is where the first
    // compressed chunk starts.
    FileData data;
    ASSERT_EQ(volume.LocateData(rec.data(), &data), kOk);
    ASSERT_FALSE(data.runs.empty());
    *first_cluster_offset = data.runs.front().lcn * volume.cluster_size();
  }

  void Patch(uint64_t offset, const Bytes& bytes) {
    // Opening for both reading and writing keeps the file's length and content; opening for output
    // alone would truncate it.
    std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }

  testing::TempDir tmp_;
  fs::path fixtures_;
  fs::path image_;
};

TEST_F(CompressedNtfsTest, RecoversCompressedFilesIdenticalToTheOriginals) {
  CFastNtfsRecovery engine;
  auto files = ScanPacked(&engine);
  const fs::path originals = fixtures_ / "ntfs_compressed_orig" / "Packed";
  for (const char* name : {"text.txt", "small.txt", "mixed.bin"}) {
    SCOPED_TRACE(name);
    auto it = files.find(name);
    ASSERT_NE(it, files.end());
    // The fixture is only worth something if the file really is stored compressed.
    auto istat = testing::RunShell("istat " + testing::ShellQuote(image_.string()) + " " +
                                   std::to_string(it->second.OwnId));
    // The check fails unless istat runs and reports the data as non-resident and compressed,
    // because otherwise the copy would not exercise the decoder.
    ASSERT_EQ(istat.status, 0);
    EXPECT_NE(istat.out.find("Non-Resident, Compressed"), std::string::npos) << istat.out;
    const fs::path to = tmp_ / "out" / name;
    ASSERT_EQ(engine.Recover(&it->second, to, 0), kOk);
    EXPECT_EQ(testing::ReadFileBytes(to), testing::ReadFileBytes(originals / name));
  }
}

TEST_F(CompressedNtfsTest, DamagedOrEncryptedDataFailsTheCopy) {
  uint32_t text = 0, small = 0;
  {
    // This engine lives only in this block, so it is gone before the image is patched, and a fresh
    // engine scans the patched copy below.
    CFastNtfsRecovery engine;
    auto files = ScanPacked(&engine);
    ASSERT_TRUE(files.count("text.txt") && files.count("small.txt"));
    text = files["text.txt"].OwnId;
    small = files["small.txt"].OwnId;
  }
  // text.txt: its first chunk opens with a back-reference at position 0.
  uint64_t header = 0, cluster = 0;
  LocateDataAttribute(text, &header, &cluster);
  // Header 0xB003 marks a compressed chunk of 4 data bytes; flag 0x01 makes the first token a
  // reference, and 0x0000 at output position 0 has nothing to point back to, as in the "reference
  // at position 0" case.
  Patch(cluster, Bytes{0x03, 0xB0, 0x01, 0x00, 0x00, 0x00});
  // small.txt: marked encrypted.
  LocateDataAttribute(small, &header, &cluster);
  Bytes flags(2);
  // The compressed flag is kept and the encrypted one added, so the copy fails with kErrEncrypted
  // instead of being decoded.
  put_le16(flags.data(), 0, kAttrFlagCompressedLznt1 | kAttrFlagEncrypted);
  Patch(header + kAttrFlags, flags);

  CFastNtfsRecovery engine;
  auto files = ScanPacked(&engine);
  ASSERT_TRUE(files.count("text.txt") && files.count("small.txt"));
  // The damaged file is still listed; the damage only shows when the copy decodes the chunk.
  EXPECT_EQ(engine.Recover(&files["text.txt"], tmp_ / "out" / "text.txt", 0), kErrFileCorrupt);
  EXPECT_EQ(engine.Recover(&files["small.txt"], tmp_ / "out" / "small.txt", 0), kErrEncrypted);
}

}  // namespace
}  // namespace korvalin::ntfs

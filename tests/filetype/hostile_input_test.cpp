// Identification and measuring over damaged and crafted data: real files mutated many times
// with a fixed seed (bytes flipped, size and offset fields set to extreme values, the file cut
// short, one type's header spliced onto another's body), and inputs built to trip each
// structural walker (zero-size boxes, looping directory chains, streams that expand without
// end, oversized pages). Whatever the bytes, a call must return, quickly, without touching
// memory it does not own, and measure no more than the bytes that lie after the start sector.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "carving_test_support.h"
#include "disk/little_endian.h"
#include "filetype/identify.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {
namespace {

using testing::kSector;

#if defined(__SANITIZE_ADDRESS__)
constexpr double kSecondsPerCall = 20.0;
#else
constexpr double kSecondsPerCall = 2.0;
#endif

// Seeds are cut to this size: the mutations touch the first part of a file, and every rule
// meets the end of its data soon after.
constexpr size_t kMaxSeed = 256 * 1024;

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes) {
  if (bytes.size() > kMaxSeed) bytes.resize(kMaxSeed);
  return bytes;
}

std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The samples of the filetypes fixture, and for the extensions it lacks (FLAC, Ogg, tar, the
// other compressors, RTF, OpenDocument, the camera raw files, HEIF...) the smallest file of
// that extension in the corpus fixture.
const std::vector<Seed>& Seeds() {
  static const std::vector<Seed> seeds = [] {
    std::vector<Seed> out;
    std::vector<std::string> have;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(testing::SampleDir())) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      out.push_back({path.filename().string(), Cut(korvalin::testing::ReadFileBytes(path))});
      have.push_back(ExtensionOf(out.back().name));
    }
    const auto corpus = korvalin::testing::EnsureFixture("corpus.sh", "corpus") / "corpus";
    std::ifstream manifest(corpus / "manifest.tsv");
    std::map<std::string, std::pair<uintmax_t, std::string>> smallest;
    for (std::string line; std::getline(manifest, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string file;
      std::string ext;
      std::getline(fields, file, '\t');
      std::getline(fields, ext, '\t');
      if (std::find(have.begin(), have.end(), ext) != have.end()) continue;
      uintmax_t size = std::filesystem::file_size(corpus / file);
      auto it = smallest.find(ext);
      if (it == smallest.end() || size < it->second.first) smallest[ext] = {size, file};
    }
    for (const auto& [ext, chosen] : smallest) {
      out.push_back({chosen.second, Cut(korvalin::testing::ReadFileBytes(corpus / chosen.second))});
    }
    return out;
  }();
  return seeds;
}

// Runs every question carving asks of a sector over `file` placed at sector 1 of an image that
// ends with it, and checks what must hold for any bytes. Returns the measured length.
uint64_t CheckHostile(const std::vector<uint8_t>& file, const std::string& what,
                      std::string_view extension = {}) {
  std::vector<uint8_t> image(kSector, 0);
  image.insert(image.end(), file.begin(), file.end());
  image.resize(testing::RoundUp(image.size()), 0);
  const uint64_t available = image.size() - kSector;

  CarvingContext ctx;
  CarvedFile out;
  auto begin = std::chrono::steady_clock::now();
  int rc = testing::Carve(ctx, image, 1, &out);
  MemorySectors sectors(image, kSector);
  if (!extension.empty()) {
    CheckContentByExtension(ctx, image.data() + kSector, kSector, extension, sectors.source(),
                            kSector, 1);
  }
  IsFileSystemStructure(ctx, image.data() + kSector, kSector);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  EXPECT_TRUE(rc == kOk || rc == kErrInvalidParameter) << what << ": rc " << rc;
  EXPECT_LE(out.length, available) << what << " (" << out.name << ")";
  EXPECT_LT(seconds, kSecondsPerCall) << what << " (" << out.name << ")";
  return out.length;
}

// A deterministic source of mutations.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : gen_(seed) {}

  uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(gen_() % n); }

  void FlipBytes(std::vector<uint8_t>& b) {
    if (b.empty()) return;
    int flips = 1 + Below(16);
    for (int i = 0; i < flips; ++i) {
      // Mostly inside the headers, where the structure is.
      size_t at = Below(4) != 0 ? Below(std::min<size_t>(b.size(), 4096)) : Below(b.size());
      b[at] ^= static_cast<uint8_t>(1 + Below(255));
    }
  }

  void ExtremeField(std::vector<uint8_t>& b) {
    if (b.size() < 4) return;
    const uint32_t size = static_cast<uint32_t>(b.size());
    const uint32_t values[] = {0,          1,        0x7FFFFFFF, 0xFFFFFFFF, 0x80000000,
                               0xFFFF,     0x10000,  size,       size + 1,   size - 1,
                               size + 512, size - 8, size * 2,   0xFFFFFFF0, 8};
    uint32_t v = values[Below(std::size(values))];
    size_t at = Below(std::min<size_t>(b.size(), 2048) - 3);
    if (Below(2) == 0) at &= ~size_t{3};
    for (int i = 0; i < 4; ++i) {
      int shift = Below(2) == 0 ? 8 * i : 8 * (3 - i);  // either byte order
      b[at + i] = static_cast<uint8_t>(v >> shift);
    }
  }

  void Truncate(std::vector<uint8_t>& b) {
    if (b.size() > 1) b.resize(1 + Below(b.size() - 1));
  }

  void Splice(std::vector<uint8_t>& b, const std::vector<uint8_t>& header_of) {
    size_t head = std::min<size_t>(header_of.size(), 16 + Below(2048));
    size_t body_from = std::min<size_t>(b.size(), Below(2048));
    std::vector<uint8_t> spliced(header_of.begin(), header_of.begin() + head);
    spliced.insert(spliced.end(), b.begin() + body_from, b.end());
    b = std::move(spliced);
  }

 private:
  std::mt19937 gen_;
};

int FailureCount() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

TEST(HostileInput, MutatedRealFiles) {
  const auto& seeds = Seeds();
  ASSERT_GT(seeds.size(), 40u);
  constexpr int kMutantsPerSeed = 300;
  Mutator m(20240501);
  for (size_t s = 0; s < seeds.size(); ++s) {
    const Seed& seed = seeds[s];
    const std::string extension = ExtensionOf(seed.name);
    for (int i = 0; i < kMutantsPerSeed; ++i) {
      std::vector<uint8_t> b = seed.bytes;
      int ops = 1 + m.Below(3);
      std::string what = seed.name + " mutant " + std::to_string(i) + ":";
      for (int k = 0; k < ops; ++k) {
        switch (m.Below(5)) {
          case 0:
            m.FlipBytes(b);
            what += " flip";
            break;
          case 1:
          case 2:
            m.ExtremeField(b);
            what += " field";
            break;
          case 3:
            m.Truncate(b);
            what += " cut";
            break;
          case 4: {
            const Seed& other = seeds[m.Below(seeds.size())];
            m.Splice(b, other.bytes);
            what += " splice(" + other.name + ")";
            break;
          }
        }
      }
      const int before = FailureCount();
      CheckHostile(b, what, extension);
      if (FailureCount() != before) break;  // one report a seed, not sixty
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Inputs built against each structural walker.

using Bytes = std::vector<uint8_t>;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes& b, std::initializer_list<Bytes> parts) {
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
}

Bytes Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Le64(uint64_t v) {
  Bytes b = Le32(uint32_t(v));
  Append(b, {Le32(uint32_t(v >> 32))});
  return b;
}
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be64(uint64_t v) {
  Bytes b = Be32(uint32_t(v >> 32));
  Append(b, {Be32(uint32_t(v))});
  return b;
}
Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes b;
  for (size_t i = 0; i < times; ++i) Append(b, {unit});
  return b;
}

// A TIFF whose first directory sits at `ifd`.
Bytes TiffPointingAt(uint32_t ifd) {
  Bytes b = Text("II*");
  b.push_back(0);
  Append(b, {Le32(ifd), Bytes(600, 0)});
  return b;
}

// A TIFF whose only directory names itself as the next one and whose strip table is long.
Bytes TiffLoopingDirectory() {
  Bytes b = TiffPointingAt(8);
  b.resize(8);
  Append(b, {Le16(2)});
  Append(b, {Le16(0x0111), Le16(4), Le32(0xFFFFFFFF), Le32(8)});  // strip offsets
  Append(b, {Le16(0x0117), Le16(4), Le32(0xFFFFFFFF), Le32(8)});  // strip lengths
  Append(b, {Le32(8), Bytes(4096, 0)});
  return b;
}

Bytes Ftyp() {
  Bytes b = Be32(24);
  Append(b, {Text("ftypisom"), Be32(0x200), Text("isommp41")});
  return b;
}

Bytes Box(uint32_t size, std::string_view type) {
  Bytes b = Be32(size);
  Append(b, {Text(type)});
  return b;
}

Bytes IsoLargeBox(uint64_t size) {
  Bytes b = Ftyp();
  Append(b, {Box(1, "moov"), Be64(size), Bytes(1024, 0)});
  return b;
}

Bytes Ebml(std::initializer_list<Bytes> children_then_rest) {
  Bytes b = {0x1A, 0x45, 0xDF, 0xA3};
  for (const Bytes& p : children_then_rest) Append(b, {p});
  return b;
}

// A gzip member holding `zeros` zero bytes.
Bytes GzipOfZeros(size_t zeros) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes in(zeros, 0);
  Bytes out(deflateBound(&z, zeros));
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes Bzip2OfZeros(size_t zeros) {
  Bytes in(zeros, 0);
  unsigned size = static_cast<unsigned>(zeros / 100 + 600);
  Bytes out(size);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     reinterpret_cast<char*>(in.data()),
                                     static_cast<unsigned>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

// "fLaC", a STREAMINFO block saying nothing of frame sizes or sample count, one frame header,
// then `body` bytes of 0xFF F8 pairs (sync codes whose headers never check out).
Bytes FlacWithoutFrameSizes(size_t body) {
  Bytes b = Text("fLaC");
  Append(b, {{0x80, 0, 0, 34}});
  Bytes info(34, 0);
  info[10] = 0x0A;  // 44100 Hz
  info[11] = 0xC4;
  info[12] = 0x42;
  info[13] = 0xF0;
  Append(b, {info});
  Bytes frame = {0xFF, 0xF8, 0x69, 0x08, 0x00};  // 4096 samples, 44.1 kHz, frame 0
  frame.push_back(Crc8(frame.data(), frame.size()));
  Append(b, {frame, Repeat({0xFF, 0xF8}, body / 2)});
  return b;
}

uint32_t OggCrc(const Bytes& page) {
  uint32_t crc = 0;
  for (uint8_t byte : page) {
    crc ^= uint32_t{byte} << 24;
    for (int b = 0; b < 8; ++b) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// An Ogg page of `segments` lacing values of `lace` each; the first page of its stream when
// `first`.
Bytes OggPage(uint32_t number, uint8_t segments, uint8_t lace, bool first) {
  Bytes b = Text("OggS");
  Append(b, {{0, uint8_t(first ? 2 : 0)}, Le64(0), Le32(0x4B56), Le32(number), Le32(0)});
  b.push_back(segments);
  Append(b, {Bytes(segments, lace), Bytes(size_t{segments} * lace, 0x55)});
  const uint32_t crc = OggCrc(b);
  for (int i = 0; i < 4; ++i) b[22 + i] = uint8_t(crc >> (8 * i));
  return b;
}

// A ustar header for a regular member whose size field is `size` (12 bytes), its checksum set.
Bytes TarHeader(const Bytes& size) {
  Bytes h(512, 0);
  std::memcpy(h.data(), "member.bin", 10);
  std::memcpy(h.data() + 100, "0000644", 7);
  std::copy(size.begin(), size.end(), h.begin() + 124);
  h[156] = '0';
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (uint8_t c : h) sum += c;
  std::snprintf(reinterpret_cast<char*>(h.data()) + 148, 8, "%06o", sum);
  return h;
}

Bytes Base256(uint8_t lead, uint64_t low) {
  Bytes b = {lead, 0xFF, 0xFF, 0xFF};
  Append(b, {Be64(low)});
  return b;
}

// A ZIP local header whose compressed size is in a ZIP64 extra field.
Bytes ZipLocalZip64(uint64_t compressed) {
  Bytes b = Text("PK\x03\x04");
  Append(b,
         {Le16(45), Le16(0), Le16(0), Le32(0), Le32(0), Le32(0xFFFFFFFF), Le32(0xFFFFFFFF), Le16(1),
          Le16(20), Text("a"), Le16(1), Le16(16), Le64(0), Le64(compressed), Bytes(64, 0)});
  return b;
}

// A ZIP member followed by a ZIP64 end record whose size field is `size`.
Bytes ZipWithZip64End(uint64_t size) {
  Bytes b = Text("PK\x03\x04");
  Append(b, {Le16(20), Le16(0), Le16(0), Le32(0), Le32(0), Le32(4), Le32(4), Le16(1), Le16(0),
             Text("a"), Text("data"), Text("PK\x06\x06"), Le64(size), Bytes(64, 0)});
  return b;
}

struct Hostile {
  const char* what;
  Bytes (*make)();
  uint64_t expected = 0;  // the exact length, where the input is a whole valid file
};

const Hostile kHostile[] = {
    {"tiff directory at 0xFFFFFFFF", [] { return TiffPointingAt(0xFFFFFFFF); }},
    {"tiff directory at 0xFFFFFFFE", [] { return TiffPointingAt(0xFFFFFFFE); }},
    {"tiff directory at 0x7FFFFFFF", [] { return TiffPointingAt(0x7FFFFFFF); }},
    {"tiff directory naming itself", TiffLoopingDirectory},
    {"iso box of size 0",
     [] {
       Bytes b = Ftyp();
       Append(b, {Box(0, "moov"), Bytes(600, 0)});
       return b;
     }},
    {"iso boxes of size 8",
     [] {
       Bytes b = Ftyp();
       Append(b, {Repeat(Box(8, "free"), 4000)});
       return b;
     }},
    {"iso box of 64-bit size 2^64-1", [] { return IsoLargeBox(~uint64_t{0}); }},
    {"iso box of 64-bit size 2^63", [] { return IsoLargeBox(uint64_t{1} << 63); }},
    {"iso box of size 0xFFFFFFFF",
     [] {
       Bytes b = Ftyp();
       Append(b, {Box(0xFFFFFFFF, "mdat"), Box(8, "moov"), Bytes(600, 0)});
       return b;
     }},
    {"matroska header of size 0",
     [] {
       return Ebml({{0x80}, {0x18, 0x53, 0x80, 0x67, 0x80}, Bytes(600, 0)});
     }},
    {"matroska void elements of size 0",
     [] {
       return Ebml({{0x80}, Repeat({0xEC, 0x80}, 5000)});
     }},
    {"matroska segment of the largest size",
     [] {
       return Ebml({{0x80},
                    {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
                    Bytes(600, 0)});
     }},
    {"matroska id of eight bytes",
     [] {
       return Ebml({{0x84, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                    Bytes(600, 0)});
     }},
    {"gzip members that expand a thousandfold", [] { return Repeat(GzipOfZeros(1 << 20), 2500); }},
    {"gzip member of 256 MiB of zeros", [] { return GzipOfZeros(320u << 20); }},
    {"gzip header with fields running off the end",
     [] {
       Bytes b = {0x1F, 0x8B, 0x08, 0x1C, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF};
       Append(b, {Bytes(500, 'x')});
       return b;
     }},
    {"bzip2 streams that expand a thousandfold",
     [] { return Repeat(Bzip2OfZeros(900000), 40000); }},
    {"flac with no largest frame size", [] { return FlacWithoutFrameSizes(1 << 20); }},
    {"ogg pages of 255 segments of 255",
     [] {
       Bytes b = OggPage(0, 255, 255, true);
       Append(b, {OggPage(1, 255, 255, false), OggPage(2, 1, 10, false)});
       return b;
     },
     2 * 65307 + 38},
    {"tar base-256 size wider than 64 bits",
     [] {
       Bytes b = TarHeader(Base256(0x80, 4096));
       Append(b, {Bytes(8192, 0)});
       return b;
     }},
    {"tar negative base-256 size",
     [] {
       Bytes b = TarHeader(Base256(0xFF, 4096));
       Append(b, {Bytes(8192, 0)});
       return b;
     }},
    {"tar base-256 size of 2^64-1",
     [] {
       Bytes b = TarHeader(Base256(0x80, ~uint64_t{0}));
       Append(b, {Bytes(8192, 0)});
       return b;
     }},
    {"zip64 compressed size of 2^64-1", [] { return ZipLocalZip64(~uint64_t{0}); }},
    {"zip64 compressed size that wraps to the start",
     [] { return ZipLocalZip64(uint64_t{0} - 30 - 1 - 20); }},
    {"zip64 end record whose size wraps to the start",
     [] { return ZipWithZip64End(uint64_t{0} - 12 - 35); }},
    {"zip64 fields all 0xFFFFFFFF",
     [] {
       Bytes b = Text("PK\x03\x04");
       Append(b, {Repeat(Le32(0xFFFFFFFF), 200)});
       return b;
     }},
};

TEST(HostileInput, CraftedAgainstEachWalker) {
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.what);
    uint64_t length = CheckHostile(h.make(), h.what);
    if (h.expected != 0) {
      EXPECT_EQ(length, h.expected);
    }
  }
}

}  // namespace
}  // namespace korvalin::filetype

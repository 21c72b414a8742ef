// GIF pictures: a header, the logical screen and its colour table, then blocks up to the
// trailer byte 3B: images (a descriptor, a colour table, LZW data in sub-blocks) and extensions
// (sub-blocks). The length is found by walking the blocks, so whatever follows the trailer is
// not the file's. Every image's LZW codes are followed as a decoder would (only the lengths of
// the strings they stand for, not the pixels): a code that cannot occur or an image with fewer
// pixels than its size marks the picture damaged, and so does a walk that breaks off before the
// trailer, which then ends where the blocks did, or before the next header.
#include <algorithm>
#include <array>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 128 * kMiB;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

TypeCode TestGif(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 6 || !At(p, count, 0, "GIF")) return TypeCode::kNoMatch;
  return IsDigit(p[3]) && IsDigit(p[4]) && p[5] >= 'a' && p[5] <= 'z' ? TypeCode::kGif
                                                                      : TypeCode::kNoMatch;
}

// Follows the LZW codes of one image, fed the bytes of its sub-blocks in order.
class LzwCheck {
 public:
  LzwCheck(uint8_t min_code_size, uint64_t pixels_wanted)
      : min_(min_code_size), wanted_(pixels_wanted) {
    Reset();
  }

  void Feed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && !done_; ++i) {
      bits_ |= uint32_t{p[i]} << bit_count_;
      bit_count_ += 8;
      while (bit_count_ >= size_ && !done_) {
        const uint32_t code = bits_ & ((1u << size_) - 1);
        bits_ >>= size_;
        bit_count_ -= size_;
        Code(code);
      }
    }
  }

  // True when the codes were valid and gave the image all its pixels.
  bool Whole() const { return !bad_ && pixels_ >= wanted_; }

 private:
  void Reset() {
    size_ = min_ + 1;
    next_ = (1u << min_) + 2;
    prev_ = kNone;
  }

  void Code(uint32_t code) {
    const uint32_t clear = 1u << min_;
    if (code == clear) {
      Reset();
      return;
    }
    if (code == clear + 1) {
      done_ = true;
      return;
    }
    uint32_t length;
    if (prev_ == kNone) {
      if (code > clear) {
        Fail();
        return;
      }
      length = 1;
    } else if (code < next_) {
      length = code < clear ? 1 : lengths_[code];
    } else if (code == next_) {
      length = (prev_ < clear ? 1 : lengths_[prev_]) + 1;
    } else {
      Fail();
      return;
    }
    if (prev_ != kNone && next_ < 4096) {
      lengths_[next_] = static_cast<uint16_t>(std::min<uint32_t>(
          (prev_ < clear ? 1 : lengths_[prev_]) + 1, 4096));
      ++next_;
      if (next_ == (1u << size_) && size_ < 12) ++size_;
    }
    pixels_ += length;
    prev_ = code;
  }

  void Fail() {
    bad_ = true;
    done_ = true;
  }

  static constexpr uint32_t kNone = 0xFFFFFFFF;
  uint8_t min_;
  uint64_t wanted_;
  uint64_t pixels_ = 0;
  uint32_t size_ = 0;
  uint32_t next_ = 0;
  uint32_t prev_ = kNone;
  uint32_t bits_ = 0;
  uint32_t bit_count_ = 0;
  bool done_ = false;
  bool bad_ = false;
  std::array<uint16_t, 4096> lengths_{};
};

// Steps over a chain of sub-blocks at `*at`, handing their bytes to `lzw` when it is given.
// False when the chain breaks off.
bool SkipSubBlocks(FileBytes& file, uint64_t* at, LzwCheck* lzw) {
  for (;;) {
    const uint8_t* n = file.Peek(*at, 1);
    if (n == nullptr) return false;
    const uint8_t size = n[0];
    *at += 1;
    if (size == 0) return true;
    const uint8_t* data = file.Peek(*at, size);
    if (data == nullptr) return false;
    if (lzw != nullptr) lzw->Feed(data, size);
    *at += size;
  }
}

uint64_t ColourTable(uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

}  // namespace

const HeaderTest kGifHeader{TestGif, {1, {'G'}}};

uint64_t MeasureGif(CarvingContext& ctx, const uint8_t*, size_t) {
  uint64_t at = 0;
  bool whole = false;
  bool pictures_ok = true;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    const uint8_t* screen = file.Peek(0, 13);
    if (screen != nullptr) {
      at = 13 + ColourTable(screen[10]);
      for (;;) {
        const uint8_t* b = file.Peek(at, 1);
        if (b == nullptr) break;
        if (b[0] == 0x3B) {
          at += 1;
          whole = true;
          break;
        }
        if (b[0] == 0x21) {  // extension: a label, then sub-blocks
          at += 2;
          if (!SkipSubBlocks(file, &at, nullptr)) break;
          continue;
        }
        if (b[0] != 0x2C) break;
        const uint8_t* d = file.Peek(at, 11);
        if (d == nullptr) break;
        const uint64_t pixels = uint64_t{le16(d, 5)} * le16(d, 7);
        at += 10 + ColourTable(d[9]);
        const uint8_t* m = file.Peek(at, 1);
        if (m == nullptr) break;
        const uint8_t min_code_size = m[0];
        at += 1;
        if (min_code_size < 1 || min_code_size > 11) {
          pictures_ok = false;
          if (!SkipSubBlocks(file, &at, nullptr)) break;
          continue;
        }
        LzwCheck lzw(min_code_size, pixels);
        if (!SkipSubBlocks(file, &at, &lzw)) break;
        if (!lzw.Whole()) pictures_ok = false;
      }
    }
    at = std::min(at, file.available());
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(at, ctx.sector_size);
  if (!whole) {
    ctx.damaged = true;
    return std::max<uint64_t>(CutAtNextHeader(ctx, at), 1);
  }
  if (!pictures_ok) ctx.damaged = true;
  return at;
}

}  // namespace korvalin::filetype

// JPEG pictures. After the start-of-image marker comes any of the segments a writer may put
// first: an application segment (JFIF, Exif, Adobe, ICC...), a comment (ffmpeg), a
// quantisation or Huffman table (baseline files without JFIF or Exif), a restart interval or a
// frame header. The test follows the first segments' lengths inside the sector, each of which
// must lead to another marker, so that noise starting with FF D8 FF is not taken.
//
// The length is found by walking the file as a decoder does: marker segments by their
// lengths (an Exif thumbnail, with its own end-of-image marker, lies inside its segment and is
// stepped over), the entropy-coded data after each start of scan byte by byte up to the next
// marker (stuffed zeros, fill bytes and restart markers belong to the data), up to the
// end-of-image marker. Whatever follows that marker, zeros, noise or the tail of an older
// picture, is not the file's. A picture with a Multi-Picture (MPF) index carries further
// pictures after its own end; the file ends after the last of them.
//
// A walk that breaks off (a marker that cannot stand there, the source's end) leaves a damaged
// picture that ends where its structure did, or before the next header. A walk that ends
// cleanly is checked by decoding the picture (libjpeg-turbo, at an eighth of its size, which
// still reads every coefficient); a decoder that warns or runs out of data marks it damaged.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "filetype/file_bytes.h"
#include "filetype/format_support.h"
#include "filetype/formats.h"
#include "filetype/length_walk.h"

namespace korvalin::filetype {

namespace {

constexpr uint64_t kCap = 128 * kMiB;

bool CanComeFirst(uint8_t marker) {
  return (marker >= 0xE0 && marker <= 0xEF) ||  // application segments
         marker == 0xFE ||                      // comment
         marker == 0xDB || marker == 0xC4 ||    // quantisation and Huffman tables
         marker == 0xDD ||                      // restart interval
         (marker >= 0xC0 && marker <= 0xC3);    // frame headers
}

bool IsSegmentMarker(uint8_t marker) {
  return (marker >= 0xC0 && marker <= 0xFE && marker != 0xD8 && marker != 0xD9 &&
          !(marker >= 0xD0 && marker <= 0xD7));
}

bool IsRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

TypeCode TestJpeg(CarvingContext&, const uint8_t* p, size_t count) {
  if (count < 8 || !At(p, count, 0, "\xFF\xD8\xFF") || !CanComeFirst(p[3])) {
    return TypeCode::kNoMatch;
  }
  // Follow up to four segments while they lie inside the sector.
  size_t at = 2;
  for (int i = 0; i < 4; ++i) {
    if (at + 4 > count) break;
    if (p[at] != 0xFF || !IsSegmentMarker(p[at + 1])) return TypeCode::kNoMatch;
    if (p[at + 1] == 0xDA) break;  // start of scan: entropy-coded data follows
    const uint16_t length = be16(p, at + 2);
    if (length < 2) return TypeCode::kNoMatch;
    at += 2 + length;
    // Fill bytes may stand before a marker.
    while (at + 1 < count && p[at] == 0xFF && p[at + 1] == 0xFF) ++at;
  }
  return TypeCode::kJpg;
}

struct Walk {
  uint64_t end = 0;    // bytes of the file
  bool whole = false;  // the end-of-image marker was reached
};

// The offset of the marker that ends entropy-coded data starting at `at`: the first FF that is
// followed by neither a stuffed zero, a fill byte nor a restart marker. kNotFound when the
// bytes run out first (`*reached` says how far they went).
uint64_t EndOfScanData(FileBytes& file, uint64_t at, uint64_t* reached) {
  for (;;) {
    size_t got = 0;
    const uint8_t* p = file.PeekUpTo(at, FileBytes::kMaxSpan, &got);
    if (p == nullptr) {
      *reached = at;
      return kNotFound;
    }
    const void* ff = std::memchr(p, 0xFF, got);
    if (ff == nullptr) {
      at += got;
      continue;
    }
    at += static_cast<const uint8_t*>(ff) - p;
    const uint8_t* pair = file.Peek(at, 2);
    if (pair == nullptr) {
      *reached = at + 1;
      return kNotFound;
    }
    const uint8_t next = pair[1];
    if (next == 0x00 || IsRestart(next)) {
      at += 2;
    } else if (next == 0xFF) {
      at += 1;  // a fill byte: the marker, if any, starts at the next FF
    } else {
      return at;
    }
  }
}

// The end of the last further picture that a Multi-Picture index (an APP2 segment "MPF" at
// `segment`, `length` bytes after the marker) places after the first, checked to start with a
// start-of-image marker; 0 when there is none.
uint64_t MultiPictureEnd(FileBytes& file, uint64_t segment, uint16_t length) {
  if (length < 2 + 4 + 8) return 0;
  const uint64_t base = segment + 2 + 2 + 4;  // the index's TIFF header, which offsets count from
  const size_t span = std::min<size_t>(length - 2 - 4, 4096);
  const uint8_t* h = file.Peek(base, span);
  if (h == nullptr) return 0;
  const bool le = At(h, span, 0, "II\x2A\x00");
  if (!le && !At(h, span, 0, "MM\x00\x2A")) return 0;
  auto u16 = [&](size_t at) { return le ? le16(h, at) : be16(h, at); };
  auto u32 = [&](size_t at) { return le ? le32(h, at) : be32(h, at); };
  const uint32_t ifd = u32(4);
  if (ifd > span - 2) return 0;
  const uint16_t entries = u16(ifd);
  uint64_t end = 0;
  for (uint32_t i = 0; i < entries && ifd + 2 + (i + 1) * 12 <= span; ++i) {
    const size_t e = ifd + 2 + i * 12;
    if (u16(e) != 0xB002) continue;  // the MP entries: 16 bytes a picture
    const uint32_t bytes = u32(e + 4);
    const uint32_t at = u32(e + 8);
    for (uint32_t k = 1; k < bytes / 16 && at + (k + 1) * 16 <= span; ++k) {
      const uint32_t size = u32(at + k * 16 + 4);
      const uint32_t offset = u32(at + k * 16 + 8);
      if (offset == 0 || size < 4) continue;
      const uint8_t* soi = file.Peek(base + offset, 3);
      if (soi == nullptr || !At(soi, 3, 0, "\xFF\xD8\xFF")) continue;
      end = std::max(end, base + offset + size);
    }
  }
  return end;
}

Walk WalkJpeg(FileBytes& file) {
  Walk walk;
  uint64_t at = 2;
  uint64_t pictures_end = 0;
  bool frame = false;
  for (;;) {
    const uint8_t* m = file.Peek(at, 2);
    if (m == nullptr || m[0] != 0xFF) break;
    const uint8_t marker = m[1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) {
      walk.whole = frame;
      walk.end = std::max(at + 2, pictures_end);
      return walk;
    }
    if (IsRestart(marker) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (!IsSegmentMarker(marker)) break;
    const uint8_t* l = file.Peek(at + 2, 2);
    if (l == nullptr) break;
    const uint16_t length = be16(l, 0);
    if (length < 2) break;
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC)) {
      frame = true;
    }
    const uint8_t* id = marker == 0xE2 && length >= 6 ? file.Peek(at + 4, 4) : nullptr;
    if (id != nullptr && At(id, 4, 0, "MPF\x00")) {
      pictures_end = std::max(pictures_end, MultiPictureEnd(file, at, length));
    }
    at += 2 + uint64_t{length};
    if (marker == 0xDA) {
      if (!frame) break;
      uint64_t reached = at;
      const uint64_t next = EndOfScanData(file, at, &reached);
      if (next == kNotFound) {
        walk.end = reached;
        return walk;
      }
      at = next;
    }
  }
  walk.end = std::min(at, file.available());
  return walk;
}

// libjpeg reads the file through FileBytes, up to the measured length.
struct Source {
  jpeg_source_mgr mgr;
  FileBytes* file;
  uint64_t at;
  uint64_t end;
  bool ran_out;
};

constexpr JOCTET kFakeEnd[2] = {0xFF, 0xD9};

boolean FillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  size_t got = 0;
  const uint8_t* p = nullptr;
  if (src->at < src->end) {
    p = src->file->PeekUpTo(src->at, std::min<uint64_t>(FileBytes::kMaxSpan, src->end - src->at),
                            &got);
  }
  if (p == nullptr || got == 0) {
    src->ran_out = true;
    src->mgr.next_input_byte = kFakeEnd;
    src->mgr.bytes_in_buffer = 2;
    return TRUE;
  }
  src->at += got;
  src->mgr.next_input_byte = p;
  src->mgr.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  if (count <= 0) return;
  if (static_cast<size_t>(count) <= src->mgr.bytes_in_buffer) {
    src->mgr.next_input_byte += count;
    src->mgr.bytes_in_buffer -= static_cast<size_t>(count);
    return;
  }
  src->at += static_cast<uint64_t>(count) - src->mgr.bytes_in_buffer;
  src->mgr.bytes_in_buffer = 0;
  src->mgr.next_input_byte = nullptr;
}

void NoOp(j_decompress_ptr) {}

struct Errors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int warnings;
};

void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<Errors*>(cinfo->err)->warnings;
}

// Progressive pictures are decoded whole in memory: past this many pixels they are not judged.
constexpr uint64_t kMaxProgressivePixels = 24'000'000;

// Decodes the picture's first `length` bytes; true when it decodes to its end without a
// warning. Only plain data lives in this frame, for the long jump out of libjpeg.
bool Decodes(Source* src, Errors* errors, jpeg_decompress_struct* cinfo, JSAMPLE* row,
             size_t row_bytes) {
  cinfo->err = jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = OnError;
  errors->mgr.emit_message = OnMessage;
  errors->warnings = 0;
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  jpeg_create_decompress(cinfo);
  cinfo->src = &src->mgr;
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(cinfo);
    return false;
  }
  if (jpeg_has_multiple_scans(cinfo) &&
      uint64_t{cinfo->image_width} * cinfo->image_height > kMaxProgressivePixels) {
    jpeg_destroy_decompress(cinfo);
    return true;  // not judged
  }
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  cinfo->do_block_smoothing = FALSE;
  cinfo->out_color_space = JCS_GRAYSCALE;
  if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
    cinfo->out_color_space = JCS_CMYK;
  }
  jpeg_start_decompress(cinfo);
  if (size_t{cinfo->output_width} * cinfo->output_components > row_bytes) {
    jpeg_destroy_decompress(cinfo);
    return true;  // wider than any picture this is meant for: not judged
  }
  JSAMPROW rows[1] = {row};
  while (cinfo->output_scanline < cinfo->output_height) {
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return errors->warnings == 0 && !src->ran_out;
}

}  // namespace

bool JpegDecodesWhole(CarvingContext& ctx, uint64_t length) {
  FileBytes file(ctx, length);
  Source src{};
  src.mgr.init_source = NoOp;
  src.mgr.fill_input_buffer = FillInput;
  src.mgr.skip_input_data = SkipInput;
  src.mgr.resync_to_restart = jpeg_resync_to_restart;
  src.mgr.term_source = NoOp;
  src.file = &file;
  src.end = length;
  Errors errors{};
  jpeg_decompress_struct cinfo{};
  // An eighth of 65535 pixels, four components.
  static thread_local JSAMPLE row[4 * 8192];
  return Decodes(&src, &errors, &cinfo, row, sizeof row);
}

const HeaderTest kJpegHeader{TestJpeg, {1, {0xFF}}};

uint64_t MeasureJpeg(CarvingContext& ctx, const uint8_t*, size_t) {
  Walk walk;
  bool stopped = false;
  {
    FileBytes file(ctx, kCap);
    walk = WalkJpeg(file);
    stopped = file.stopped();
  }
  if (stopped) return std::max<uint64_t>(walk.end, ctx.sector_size);
  if (!walk.whole) {
    ctx.damaged = true;
    return std::max<uint64_t>(CutAtNextHeader(ctx, walk.end), 1);
  }
  if (ctx.defer_decoding) {
    ctx.decode_later = walk.end;
  } else if (!JpegDecodesWhole(ctx, walk.end)) {
    ctx.damaged = true;
  }
  return walk.end;
}

}  // namespace korvalin::filetype

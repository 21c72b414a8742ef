#include "filetype/inflate_end.h"

#include <zlib.h>

#include <algorithm>

#include "filetype/format_support.h"

namespace korvalin::filetype {

uint64_t InflateEnd(FileBytes& file, uint64_t at, bool zlib, uint8_t* scratch,
                    size_t scratch_size, uint64_t* produced) {
  z_stream z{};
  if (inflateInit2(&z, zlib ? MAX_WBITS : -MAX_WBITS) != Z_OK) return 0;
  constexpr size_t kChunk = 16 * kKiB;
  uint64_t pos = at;
  uint64_t result = 0;
  for (;;) {
    size_t n = 0;
    const uint8_t* in = file.PeekUpTo(pos, kChunk, &n);
    if (in == nullptr) break;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    // Until the input is used up and the last call had room to spare for its output.
    z.avail_out = 0;
    while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0)) {
      z.next_out = scratch;
      z.avail_out = static_cast<uInt>(scratch_size);
      rc = inflate(&z, Z_NO_FLUSH);
    }
    // Weighed before a stream's end too: a stream of a few hundred bytes ends within one chunk,
    // and a file can hold thousands of them.
    if (ExpandsImplausibly(*produced + z.total_out, pos + (n - z.avail_in))) break;
    if (rc == Z_STREAM_END) {
      result = pos + (n - z.avail_in);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    pos += n;
  }
  *produced += z.total_out;
  inflateEnd(&z);
  return result;
}

}  // namespace korvalin::filetype

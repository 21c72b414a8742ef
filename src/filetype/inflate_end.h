// Where a deflate stream ends, for the rules of formats that hold one (gzip members, compressed
// Flash): only decoding it tells, so the stream is inflated into a scratch buffer whose output is
// thrown away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filetype/file_bytes.h"

namespace korvalin::filetype {

// The offset just after the stream that starts at file offset `at` (raw deflate when `zlib` is
// false, with the zlib header and check when true), or 0 when it does not decode to its end
// within what can be read. `produced` holds the bytes decoded before this stream in the same
// file and gains this one's: decoding gives up once the file's output grows implausibly against
// what was read from its start, so that a crafted stream, or a run of small ones, cannot hold
// the scan.
uint64_t InflateEnd(FileBytes& file, uint64_t at, bool zlib, uint8_t* scratch,
                    size_t scratch_size, uint64_t* produced);

}  // namespace korvalin::filetype

// The ordered table of carvable types. Each row names an extension, a type code, the header
// test of its family and the family's length rule. Every search walks the rows in order and
// stops at the first hit, so the order decides which row claims a sector; the extension a
// carved file gets is that of the first row carrying the code the test returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filetype/type_code.h"

namespace korvalin::filetype {

class CarvingContext;

// Decides whether `bytes` (the sector being looked at, `count` bytes) start a file of the
// family; a code, or kNoMatch. Some families also read further sectors through the context.
using HeaderTestFn = TypeCode (*)(CarvingContext& ctx, const uint8_t* bytes, size_t count);
// Measures the file whose header sector is `bytes`: its length in bytes from the start of that
// sector. Reads follow-on sectors through the context.
using LengthRuleFn = uint64_t (*)(CarvingContext& ctx, const uint8_t* bytes, size_t count);

// The first bytes a test can accept (at most four values), so that identification only asks
// the tests that can answer for a sector's first byte. count 0: any first byte.
struct LeadBytes {
  uint8_t count;
  uint8_t values[4];
};

struct HeaderTest {
  HeaderTestFn fn;
  LeadBytes lead;
};

struct SignatureRow {
  const char* extension;  // lower case, without the dot
  TypeCode code;
  const HeaderTest* test;
  LengthRuleFn rule;  // null: recognised, never carved
};

// The rows, then a terminator whose code is kNoMatch.
inline constexpr size_t kSignatureRowCount = 122;
extern const SignatureRow kSignatureTable[kSignatureRowCount + 1];

// The first row with `code` (its extension names carved files); null for kNoMatch.
const SignatureRow* FirstRowForCode(TypeCode code);
// The first row whose extension equals `extension` without regard to ASCII case; null if none.
const SignatureRow* FindRowByExtension(std::string_view extension);

}  // namespace korvalin::filetype

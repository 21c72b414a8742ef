// Identification and measuring of one sector, and the content check by extension.
//
// Identification runs for nearly every sector of a disk, so it does not walk the table: at
// first use an index is built that lists, for each value of a sector's first byte, the rows
// whose tests can accept that byte, in table order and with each test only once (rows that
// share a test give the same answer, so a later row cannot claim what an earlier one with the
// same test refused). The walk over a bucket therefore returns what the walk over the whole
// table would.
#include "filetype/identify.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "filetype/format_support.h"
#include "platform/error_codes.h"

namespace korvalin::filetype {

namespace {

constexpr size_t kMaxCandidates = 24;

struct Bucket {
  uint8_t count = 0;
  std::array<uint8_t, kMaxCandidates> rows{};
};

struct DispatchIndex {
  std::array<Bucket, 256> buckets;
};

bool CanLeadWith(const LeadBytes& lead, uint8_t value) {
  if (lead.count == 0) return true;
  for (uint8_t i = 0; i < lead.count; ++i) {
    if (lead.values[i] == value) return true;
  }
  return false;
}

DispatchIndex BuildIndex() {
  DispatchIndex index;
  for (int value = 0; value < 256; ++value) {
    Bucket& bucket = index.buckets[value];
    for (size_t r = 0; r < kSignatureRowCount; ++r) {
      const SignatureRow& row = kSignatureTable[r];
      if (row.test == nullptr || !CanLeadWith(row.test->lead, static_cast<uint8_t>(value))) {
        continue;
      }
      bool seen = false;
      for (uint8_t i = 0; i < bucket.count && !seen; ++i) {
        seen = kSignatureTable[bucket.rows[i]].test->fn == row.test->fn;
      }
      if (seen) continue;
      if (bucket.count == kMaxCandidates) std::abort();  // the table outgrew the index
      bucket.rows[bucket.count++] = static_cast<uint8_t>(r);
    }
  }
  return index;
}

const DispatchIndex& Index() {
  static const DispatchIndex index = BuildIndex();
  return index;
}

// Whether a header test's answer `found` fits a file named for `expected`. Mostly they must be
// the same. Some names are used for more than one content, none of which is evidence against
// the name: a camera raw file whose first sector does not name its camera reads as a plain
// TIFF (and a raw file may be named .tif); an Office Open XML package whose part names lie
// beyond the test's reach reads as a generic package; ".ogg" holds Opus as well as Vorbis;
// ".mkv" and ".webm" share Matroska; ".m4a" and ".mp4" share the MP4 brands.
bool FitsExtension(TypeCode expected, TypeCode found) {
  using T = TypeCode;
  auto either = [&](T a, T b) {
    return (expected == a || expected == b) && (found == a || found == b);
  };
  if (found == expected) return true;
  if (IsTiffRaw(expected)) return found == TypeCode::kTif || IsTiffRaw(found);
  if (expected == T::kTif) return IsTiffRaw(found);
  if (either(T::kOgg, T::kOpus) || either(T::kMkv, T::kWebm) || either(T::kM4a, T::kMp4)) {
    return true;
  }
  if (expected == TypeCode::kDocx || expected == TypeCode::kXlsx || expected == TypeCode::kPptx) {
    return found == TypeCode::kMso07;
  }
  return false;
}

void WriteName(uint64_t start_sector, const char* extension, char* name) {
  std::snprintf(name, kCarvedNameSize, "%llu.%s", static_cast<unsigned long long>(start_sector),
                extension);
}

}  // namespace

TypeCode IdentifyHeader(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                        const SignatureRow** row, bool with_text) {
  if (count == 0) return TypeCode::kNoMatch;
  const Bucket& bucket = Index().buckets[bytes[0]];
  for (uint8_t i = 0; i < bucket.count; ++i) {
    const SignatureRow& candidate = kSignatureTable[bucket.rows[i]];
    if (!with_text && IsTextType(candidate.code)) break;  // the text rows come last
    TypeCode code = candidate.test->fn(ctx, bytes, count);
    if (code != TypeCode::kNoMatch) {
      if (row != nullptr) *row = &candidate;
      return code;
    }
  }
  return TypeCode::kNoMatch;
}

TypeCode IdentifyHeaderInRowOrder(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                                  const SignatureRow** row) {
  for (const SignatureRow& candidate : kSignatureTable) {
    if (candidate.code == TypeCode::kNoMatch) break;
    if (candidate.test == nullptr) continue;
    TypeCode code = candidate.test->fn(ctx, bytes, count);
    if (code != TypeCode::kNoMatch) {
      if (row != nullptr) *row = &candidate;
      return code;
    }
  }
  return TypeCode::kNoMatch;
}

int IdentifyAndMeasure(CarvingContext& ctx, uint32_t sector_size, const SectorSource& source,
                       const uint8_t* bytes, size_t count, uint64_t start_sector,
                       const ScanProgress& progress, CarvedFile* out) {
  out->code = TypeCode::kNoMatch;
  out->length = 0;
  out->damaged = false;
  out->name[0] = '\0';
  if (sector_size < 32 || sector_size > kBatchBytes) return kErrInvalidParameter;
  if (!ctx.AllocateBuffers()) return kErrNotEnoughMemory;
  ctx.sector_size = sector_size;
  ctx.source = source;
  ctx.start_sector = start_sector;
  ctx.current_sector = start_sector;
  ctx.sectors_done = progress.sectors_done;
  ctx.total_sectors = progress.total_sectors;
  ctx.seconds_left = progress.seconds_left;
  ctx.found_count = progress.found_count;

  const SignatureRow* row = nullptr;
  TypeCode code = IdentifyHeader(ctx, bytes, count, &row, !ctx.inside_carved_file);
  out->code = code;
  if (code == TypeCode::kNoMatch || row->rule == nullptr) {
    ctx.ts_flag = true;
    ctx.mts_flag = false;
    return kErrInvalidParameter;
  }
  const SignatureRow* named = FirstRowForCode(code);
  ctx.ts_flag = code == TypeCode::kTs;
  ctx.mts_flag = code == TypeCode::kMts;
  WriteName(start_sector, named != nullptr ? named->extension : row->extension, out->name);
  ctx.callback_result = 0;
  ctx.unreadable_in_file = 0;
  ctx.damaged = false;
  ctx.decode_later = 0;
  out->length = row->rule(ctx, bytes, count);
  out->damaged = ctx.damaged;
  // Several rules take a size field at its word (BMP, RIFF, ICO, SWF, compound files...) or
  // stop with a declared size that the data never reached; a damaged header can claim
  // gigabytes. No file runs past the last sector of the source it was found on.
  const uint64_t source_bytes =
      source.sector_count > start_sector ? (source.sector_count - start_sector) * sector_size : 0;
  out->length = std::min(out->length, source_bytes);
  return ctx.callback_result == kCancelled ? kCancelled : kOk;
}

int IdentifyAndMeasure(CarvingContext& ctx, uint32_t sector_size, disk::SectorDevice& device,
                       const uint8_t* bytes, size_t count, uint64_t start_sector,
                       const ScanProgress& progress, CarvedFile* out) {
  return IdentifyAndMeasure(ctx, sector_size, DeviceSource(device), bytes, count, start_sector,
                            progress, out);
}

bool CheckContentByExtension(CarvingContext& ctx, const uint8_t* bytes, size_t count,
                             std::string_view extension, const SectorSource& source,
                             uint32_t sector_size, uint64_t sector) {
  const SignatureRow* row = FindRowByExtension(extension);
  if (row == nullptr) return true;
  ctx.sector_size = sector_size;
  ctx.source = source;
  ctx.start_sector = sector;
  ctx.current_sector = sector;
  ctx.ts_flag = false;
  // Text has no header to check: a file named .txt or .c may start with anything.
  if (IsTextType(row->code)) return true;
  if (row->test == nullptr) return false;
  // Without its buffers a test that reads further sectors cannot look; that is no evidence
  // against the file.
  if (!ctx.AllocateBuffers()) return true;
  if (FitsExtension(row->code, row->test->fn(ctx, bytes, count))) return true;
  // ".m4a" and ".mp4" files carry each other's brands, which the two rows' tests tell apart;
  // MPEG audio of layer II is told by the MP3 row's frame test, the MP2 row knowing only one
  // frame header.
  TypeCode partner = row->code == TypeCode::kM4a  ? TypeCode::kMp4
                     : row->code == TypeCode::kMp4 ? TypeCode::kM4a
                     : row->code == TypeCode::kMp2 ? TypeCode::kMp3
                                                    : TypeCode::kNoMatch;
  const SignatureRow* other = FirstRowForCode(partner);
  return other != nullptr && FitsExtension(row->code, other->test->fn(ctx, bytes, count));
}

bool CheckContentByExtension(const uint8_t* bytes, size_t count, std::string_view extension,
                             disk::SectorDevice& device, uint32_t sector_size, uint64_t sector) {
  return CheckContentByExtension(SharedCarvingContext(), bytes, count, extension,
                                 DeviceSource(device), sector_size, sector);
}

}  // namespace korvalin::filetype

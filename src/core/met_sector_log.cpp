/*
 * Holds the met-sector list in memory and appends it to a file of 16-byte little-endian entries
 * after an 8-byte mark. saved_ counts the entries already on disk: Open sets it to the number read
 * back, and Save writes only the entries after it. SortedBySector orders a list and removes
 * repeats for its readers.
 */
#include "core/met_sector_log.h"

#include <algorithm>
#include <cstring>

#include "disk/little_endian.h"
#include "platform/error_codes.h"
#include "platform/platform.h"

namespace korvalin::core {

namespace {

constexpr char kMark[8] = {'K', 'V', 'M', 'E', 'T', '1', 0, 0};
constexpr size_t kEntry = 16;
constexpr unsigned kMode = 0600;

}  // namespace

void MetSectorLog::Open(const std::filesystem::path& path, bool reopen) {
  path_ = path;
  entries_.clear();
  saved_ = 0;
  if (!reopen) {
    platform::DeleteFile(path_);
    return;
  }
  platform::Handle h = platform::kInvalidHandle;
  if (platform::OpenReadOnly(path_, &h) != kOk) return;
  uint64_t size = 0;
  std::vector<uint8_t> data;
  // The file is read only when it can hold the mark and its size fits in 32 bits; a failed read
  // leaves the list empty.
  if (platform::GetSize(h, &size) == kOk && size >= sizeof kMark && size < (uint64_t{1} << 32)) {
    data.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (platform::ReadAt(h, data.data(), data.size(), 0, &got) != kOk) got = 0;
    data.resize(got);
  }
  platform::Close(h);
  if (data.size() < sizeof kMark || std::memcmp(data.data(), kMark, sizeof kMark) != 0) return;
  // A trailing partial entry is ignored: a file of 8 + 16*3 + 5 bytes gives three entries.
  for (size_t off = sizeof kMark; off + kEntry <= data.size(); off += kEntry) {
    entries_.push_back({le64(data.data(), off), le32(data.data(), off + 8),
                        le16(data.data(), off + 12), le16(data.data(), off + 14)});
  }
  saved_ = entries_.size();
}

int MetSectorLog::Save() {
  // If Open was never called, or nothing was added since the last save, no file is touched.
  if (path_.empty() || saved_ == entries_.size()) return kOk;
  platform::Handle h = platform::kInvalidHandle;
  int rc = platform::OpenForWrite(path_, false, true, kMode, &h);
  if (rc != kOk) return rc;
  uint64_t size = 0;
  rc = platform::GetSize(h, &size);
  // New entries go after the last whole one: a write cut short leaves a partial entry behind.
  size = size < sizeof kMark ? 0 : sizeof kMark + (size - sizeof kMark) / kEntry * kEntry;
  std::vector<uint8_t> data;
  if (size == 0) data.assign(kMark, kMark + sizeof kMark);
  for (size_t i = saved_; i < entries_.size(); ++i) {
    uint8_t e[kEntry];
    put_le64(e, 0, entries_[i].lba);
    put_le32(e, 8, entries_[i].number);
    put_le16(e, 12, entries_[i].flags);
    put_le16(e, 14, entries_[i].kind);
    data.insert(data.end(), e, e + kEntry);
  }
  // If GetSize fails, every write is skipped and saved_ stays put, so the next Save tries the same
  // entries again.
  if (rc == kOk) rc = platform::Truncate(h, size);
  if (rc == kOk) rc = platform::Seek(h, size);
  if (rc == kOk) rc = platform::WriteAll(h, data.data(), data.size());
  platform::Close(h);
  if (rc == kOk) saved_ = entries_.size();
  return rc;
}

std::vector<MetSector> SortedBySector(std::vector<MetSector> met) {
  std::sort(met.begin(), met.end(),
            [](const MetSector& a, const MetSector& b) { return a.lba < b.lba; });
  // After the sort, unique keeps one entry per sector. std::sort is not stable, so which of two
  // entries for the same sector survives is not fixed.
  met.erase(std::unique(met.begin(), met.end(),
                        [](const MetSector& a, const MetSector& b) { return a.lba == b.lba; }),
            met.end());
  return met;
}

}  // namespace korvalin::core

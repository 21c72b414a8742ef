/*
 * Keeps the catalogue of found files in three files: fixed-size records numbered from 1, a
 * relation text mapping each parent key to its child record numbers, and a _DirInfo file of folder
 * own id, record number and name. New records are built in an in-memory buffer and written in
 * blocks. Relations and folder entries are held in maps and written by Flush, which rewrites the
 * relation text whole and appends only new folder entries. Reading operations flush first, so the
 * record file holds everything. The first write error is kept and returned by every later Flush
 * until CloseCatalog.
 */
#include "core/found_file_catalog.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <deque>
#include <numeric>
#include <unordered_set>

#include "core/categories.h"
#include "core/scan_log_store.h"
#include "disk/little_endian.h"
#include "platform/error_codes.h"

namespace korvalin::core {

namespace {

// Marks a record with no parent key yet. Because it is the largest value, std::min against it
// takes any real key, and of several keys the smallest is kept.
constexpr uint64_t kNoKey = UINT64_MAX;
constexpr unsigned kFileMode = 0600;

// Reads from offset 0 in 64 KiB pieces until a read returns no bytes; on an error, data holds what
// was read so far.
int ReadWhole(platform::Handle h, std::vector<uint8_t>* data) {
  data->clear();
  uint8_t chunk[65536];
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    int rc = platform::ReadAt(h, chunk, sizeof chunk, offset, &got);
    if (rc != kOk) return rc;
    if (got == 0) return kOk;
    data->insert(data->end(), chunk, chunk + got);
    offset += got;
  }
}

// A write that reports zero bytes is taken as a full disk, so the loop cannot spin forever.
int WriteWholeAt(platform::Handle h, const uint8_t* data, size_t count, uint64_t offset) {
  while (count > 0) {
    size_t done = 0;
    int rc = platform::WriteAt(h, data, count, offset, &done);
    if (rc != kOk) return rc;
    if (done == 0) return kErrDiskFull;
    data += done;
    count -= done;
    offset += done;
  }
  return kOk;
}

// Parses the relation text: " | KEY - [N,N,...]" repeated. Stops quietly at the end of the
// data, so a text cut in the middle of an entry loads what is whole.
void ParseRelations(const std::vector<uint8_t>& bytes,
                    std::map<uint64_t, std::vector<uint32_t>>* map) {
  // Example: " | 7 - [1,x,3] | 9 - [" gives key 7 the list 1, 3 and stops at key 9, whose list has
  // no closing bracket. A key that does not parse sends the search on to the next " | ", and a key
  // seen twice adds to the same list.
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t pos = 0;
  for (;;) {
    size_t bar = text.find(" | ", pos);
    if (bar == std::string_view::npos) return;
    pos = bar + 3;
    uint64_t key = 0;
    auto [kend, kec] = std::from_chars(text.data() + pos, text.data() + text.size(), key);
    if (kec != std::errc()) continue;
    pos = static_cast<size_t>(kend - text.data());
    size_t open = text.find("- [", pos);
    if (open == std::string_view::npos) return;
    pos = open + 3;
    size_t close = text.find(']', pos);
    if (close == std::string_view::npos) return;  // partial entry at the end
    std::vector<uint32_t>& list = (*map)[key];
    while (pos < close) {
      uint32_t n = 0;
      auto [nend, nec] = std::from_chars(text.data() + pos, text.data() + close, n);
      size_t next = static_cast<size_t>(nend - text.data());
      if (nec == std::errc()) list.push_back(n);
      // Skip whatever is not a number (an out-of-range number included) and the comma.
      pos = next > pos ? next : pos + 1;
      if (pos < close && text[pos] == ',') ++pos;
    }
    pos = close + 1;
  }
}

// Pictures whose content check failed stay in the catalogue but are left out of listings.
bool IsPhotoFailure(const FoundFileRecord& r) {
  return r.ContentOk == 0 && ExtensionInList(NameExtension(RecordName(r)), kPhotoList);
}

void SortListing(RecordList* out) {
  if (out->size() < 2) return;
  // Sorting compares names many times over: compare packed, lower-cased 16-byte prefixes held
  // side by side first, and the whole names only when those are equal.
  struct Key {
    uint64_t hi, lo;
    uint32_t index;
    bool dir;
  };
  const RecordList& recs = *out;
  std::vector<Key> keys(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    std::string_view name = RecordName(recs[i]);
    uint8_t prefix[16] = {};
    for (size_t k = 0; k < 16 && k < name.size(); ++k) {
      uint8_t c = static_cast<uint8_t>(name[k]);
      prefix[k] = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
    }
    // be64 reads the lower-cased prefix big-endian, so comparing hi and then lo as integers orders
    // the first 16 bytes byte by byte. Shorter names pad with zeros, so "ab" sorts before "abc".
    // Example: "Zeta" and "alpha" differ at the first byte, 'z' against 'a', so alpha comes first
    // without a full name comparison.
    keys[i] = {be64(prefix, 0), be64(prefix, 8), static_cast<uint32_t>(i),
               recs[i].IsDirectory != 0};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
    if (x.dir != y.dir) return !x.dir;  // files before folders
    if (x.hi != y.hi) return x.hi < y.hi;
    if (x.lo != y.lo) return x.lo < y.lo;
    return NameLessNoCase(RecordName(recs[x.index]), RecordName(recs[y.index]));
  });
  // Records are placed into a new list in key order and swapped in, so each record is copied once
  // rather than moved at every sort step.
  RecordList sorted;
  sorted.reserve(out->size());
  for (const Key& k : keys) sorted.push_back(recs[k.index]);
  out->swap(sorted);
}

}  // namespace

CFoundFileCatalog::~CFoundFileCatalog() { CloseCatalog(); }

int CFoundFileCatalog::OpenCatalog(const std::string& name) {
  return OpenCatalogIn(ScanLogStore::Instance().CurrentScanFolder(), name);
}

int CFoundFileCatalog::OpenCatalogIn(const std::filesystem::path& folder, const std::string& name) {
  // Any open catalogue is flushed and closed first. The name must be a plain file name: empty,
  // ".", ".." and anything containing '/' are refused before any folder is made.
  CloseCatalog();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return kErrInvalidParameter;
  }
  // A folder that already exists is not an error.
  int rc = platform::CreateFolders(folder);
  if (rc != kOk && rc != kErrFileExists && rc != kErrAlreadyExists) return rc;
  name_ = name;
  record_path_ = folder / name;
  rc = platform::OpenForWrite(record_path_, false, true, kFileMode, &record_file_);
  if (rc != kOk) return rc;
  // The relation and folder files sit beside the record file as name_Relation and name_DirInfo.
  std::filesystem::path rel_path = record_path_.string() + "_Relation";
  rc = platform::OpenForWrite(rel_path, false, true, kFileMode, &relation_file_);
  if (rc != kOk) return rc;
  uint64_t size = 0;
  rc = platform::GetSize(record_file_, &size);
  if (rc != kOk) return rc;
  // A partial record at the end (a write cut short) is not a record: new ones go after the
  // last whole one, so that record N always lies at (N - 1) × 346.
  base_records_ = size / kRecordSize;
  // With 346-byte records and a 1000-byte file, 1000 / 346 = 2 whole records, so record 3 is
  // written at 692, over the 308 cut bytes.
  written_records_ = base_records_;
  // Only an empty catalogue starts with a complete folder index. Records already on disk are
  // indexed later by EnsureDirectoryIndex, and WriteBuffer extends the index only while it is
  // complete.
  dir_index_complete_ = base_records_ == 0;

  std::vector<uint8_t> data;
  rc = ReadWhole(relation_file_, &data);
  if (rc != kOk) return rc;
  ParseRelations(data, &relations_);
  for (auto& [key, children] : relations_) {
    // A damaged relation file may name records that do not exist.
    std::erase_if(children, [this](uint32_t c) { return c == 0 || c > base_records_; });
    // parent_key_ is indexed by record number and keeps the smallest key that lists the record;
    // BuildPathChain follows it upward.
    for (uint32_t child : children) {
      if (child >= parent_key_.size()) parent_key_.resize(child + 1, kNoKey);
      parent_key_[child] = std::min(parent_key_[child], key);
    }
  }

  // The write buffer exists only while a catalogue is open, and NewRecord refuses to work without
  // it.
  buffer_.assign(kRecordBufferBytes, 0);

  std::filesystem::path dir_path = record_path_.string() + "_DirInfo";
  rc = platform::OpenForWrite(dir_path, false, true, kFileMode, &dir_file_);
  if (rc != kOk) return rc;
  rc = ReadWhole(dir_file_, &data);
  if (rc != kOk) return rc;
  // Each folder entry holds the own id at 0, the record number at 4 and the name from 8, read up
  // to kNameSize - 1 bytes. A trailing partial entry is ignored.
  for (size_t off = 0; off + kDirInfoSize <= data.size(); off += kDirInfoSize) {
    AddDirInfo(le32(data.data(), off), le32(data.data(), off + 4),
               reinterpret_cast<const char*>(data.data() + off + 8), kNameSize - 1);
  }
  // Loaded entries count as written, so AppendDirInfo writes only entries added afterwards.
  dirs_written_ = dirs_.size();
  return kOk;
}

// Returns a zeroed buffer slot with its RecordNo set: with 10 records on disk at open, the first
// call numbers 11. Once a flush or a full buffer writes the slot out, the next NewRecord reuses
// that memory, so the slot should be filled before anything that flushes. A failed write here is
// kept for Flush to report.
FoundFileRecord* CFoundFileCatalog::NewRecord() {
  if (!IsOpen() || buffer_.empty()) return nullptr;
  if (used_ + kRecordSize > kRecordBufferBytes) WriteBuffer();
  auto* slot = reinterpret_cast<FoundFileRecord*>(buffer_.data() + used_);
  std::memset(slot, 0, kRecordSize);
  used_ += kRecordSize;
  appended_ += 1;
  slot->RecordNo = static_cast<uint32_t>(base_records_ + appended_);
  return slot;
}

void CFoundFileCatalog::AddChild(uint64_t key, uint32_t record_no, uint32_t own_id,
                                 const char* name) {
  // Files record_no under key and marks the relation text for rewriting. A non-null name also adds
  // a folder entry under own_id, which path building uses.
  relations_[key].push_back(record_no);
  relations_dirty_ = true;
  if (record_no >= parent_key_.size()) {
    // Grows by at least half its size, so numbering records one by one does not reallocate every
    // time.
    parent_key_.resize(std::max<size_t>(record_no + 1, parent_key_.size() * 3 / 2), kNoKey);
  }
  parent_key_[record_no] = std::min(parent_key_[record_no], key);
  if (name != nullptr) {
    AddDirInfo(own_id, record_no, name, kNameSize - 1);
  }
}

void CFoundFileCatalog::AddDirInfo(uint32_t own_id, uint32_t record_no, const char* name,
                                   size_t max_length) {
  DirInfoEntry e;
  e.own_id = own_id;
  e.record_no = record_no;
  e.name_offset = static_cast<uint32_t>(dir_names_.size());
  // Names are packed end to end in dir_names_ and found by offset and length, cut at max_length
  // bytes. emplace keeps the first entry for an own id, so a later duplicate never replaces it in
  // lookups.
  e.name_length = static_cast<uint16_t>(strnlen(name, max_length));
  dir_names_.append(name, e.name_length);
  dir_by_own_id_.emplace(own_id, dirs_.size());
  dirs_.push_back(e);
}

void CFoundFileCatalog::IndexDirectories(const uint8_t* records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = records + i * kRecordSize;
    // Fields are read from the raw bytes at their struct offsets, so this works on buffer and file
    // data alike. The first folder record seen for an own id wins.
    if (le32(r, offsetof(FoundFileRecord, IsDirectory)) != 0) {
      dir_record_by_own_id_.emplace(le32(r, offsetof(FoundFileRecord, OwnId)),
                                    le32(r, offsetof(FoundFileRecord, RecordNo)));
    }
  }
}

int CFoundFileCatalog::WriteBuffer() {
  if (used_ == 0) return kOk;
  size_t count = used_ / kRecordSize;
  // Records go at written_records_ × kRecordSize, straight after the last whole one.
  int rc = WriteWholeAt(record_file_, buffer_.data(), used_, written_records_ * kRecordSize);
  if (rc != kOk && write_error_ == 0) write_error_ = rc;
  // Only records that were written successfully are added to the folder index.
  if (rc == kOk && dir_index_complete_) IndexDirectories(buffer_.data(), count);
  // Later records keep their places even when this write failed.
  written_records_ += count;
  used_ = 0;
  return rc;
}

int CFoundFileCatalog::RewriteRelations() {
  std::string text;
  text.reserve(relations_.size() * 24 + parent_key_.size() * 8);
  char num[24];
  for (const auto& [key, children] : relations_) {
    // Entries come out in ascending key order of the map, in the form ParseRelations reads back,
    // such as " | 7 - [1,2]".
    text += " | ";
    auto [end, ec] = std::to_chars(num, num + sizeof num, key);
    text.append(num, end);
    text += " - [";
    for (size_t i = 0; i < children.size(); ++i) {
      if (i) text += ',';
      auto [e2, ec2] = std::to_chars(num, num + sizeof num, children[i]);
      text.append(num, e2);
    }
    text += ']';
  }
  int rc =
      WriteWholeAt(relation_file_, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  // Truncating drops the tail of an older, longer text, which ParseRelations would otherwise read
  // back as entries.
  if (rc == kOk) rc = platform::Truncate(relation_file_, text.size());
  if (rc == kOk) relations_dirty_ = false;
  return rc;
}

int CFoundFileCatalog::AppendDirInfo() {
  // Only entries added since the last successful append are encoded, zero-padded, and written at
  // their own place in the file.
  size_t n = dirs_.size() - dirs_written_;
  std::vector<uint8_t> bytes(n * kDirInfoSize, 0);
  for (size_t i = 0; i < n; ++i) {
    const DirInfoEntry& e = dirs_[dirs_written_ + i];
    uint8_t* p = bytes.data() + i * kDirInfoSize;
    put_le32(p, 0, e.own_id);
    put_le32(p, 4, e.record_no);
    std::memcpy(p + 8, dir_names_.data() + e.name_offset, e.name_length);
  }
  int rc = WriteWholeAt(dir_file_, bytes.data(), bytes.size(), dirs_written_ * kDirInfoSize);
  if (rc == kOk) dirs_written_ = dirs_.size();
  return rc;
}

int CFoundFileCatalog::Flush() {
  if (!IsOpen()) return kOk;
  // A failed record write returns at once and leaves relations and folder entries for a later
  // Flush. Errors from those are only recorded. The first error kept is returned from now until
  // CloseCatalog.
  int rc = WriteBuffer();
  if (rc != kOk) return rc;
  if (relations_dirty_) {
    rc = RewriteRelations();
    if (rc != kOk && write_error_ == 0) write_error_ = rc;
  }
  if (dirs_written_ < dirs_.size()) {
    rc = AppendDirInfo();
    if (rc != kOk && write_error_ == 0) write_error_ = rc;
  }
  return write_error_;
}

// Record numbers start at 1. Records past written_records_ are still in the buffer: with 100
// written and two buffered, 101 and 102 come from the buffer and 103 is refused.
int CFoundFileCatalog::ReadRecord(uint32_t record_no, FoundFileRecord* out) {
  if (record_no == 0) return kErrInvalidParameter;
  uint64_t index = record_no - 1;
  if (index >= written_records_) {
    // Still in the buffer.
    uint64_t in_buffer = index - written_records_;
    if (in_buffer * kRecordSize >= used_) return kErrInvalidParameter;
    std::memcpy(out, buffer_.data() + in_buffer * kRecordSize, kRecordSize);
    return kOk;
  }
  size_t got = 0;
  // A short read, as at a cut end of file, is a read fault.
  int rc = platform::ReadAt(record_file_, out, kRecordSize, RecordOffset(record_no), &got);
  if (rc != kOk) return rc;
  return got == kRecordSize ? kOk : kErrReadFault;
}

// Overwrites only the Reserved10 field of one record, in the buffer or in the file; the value's
// bytes are copied as held in memory.
int CFoundFileCatalog::SetReserved10(uint32_t record_no, uint32_t value) {
  if (record_no == 0 || !IsOpen()) return kErrInvalidParameter;
  constexpr size_t kField = offsetof(FoundFileRecord, Reserved10);
  const uint64_t index = record_no - 1;
  if (index >= written_records_) {
    const uint64_t in_buffer = index - written_records_;
    if (in_buffer * kRecordSize >= used_) return kErrInvalidParameter;
    std::memcpy(buffer_.data() + in_buffer * kRecordSize + kField, &value, sizeof value);
    return kOk;
  }
  return WriteWholeAt(record_file_, reinterpret_cast<const uint8_t*>(&value), sizeof value,
                      RecordOffset(record_no) + kField);
}

int CFoundFileCatalog::ListUnder(uint64_t key, RecordList* out) {
  if (!IsOpen()) return kOk;
  // Flushes first so every child can be read from the record file in runs.
  Flush();
  if (relations_.empty()) return kOk;
  // Key 0 lists under the smallest key, which is the top of the tree.
  auto it = key == 0 ? relations_.begin() : relations_.find(key);
  if (it == relations_.end()) return kOk;
  int rc = kOk;
  size_t first = out->size();
  FoundFileRecord r;
  // Children filed one after another are usually numbered one after another: such a run is
  // read from the record file in one piece.
  constexpr size_t kRunRecords = 512;
  std::vector<uint8_t> run;
  const std::vector<uint32_t>& children = it->second;
  // Example: children 5, 6, 7, 20 are read as one three-record run and then one single record. A
  // run also stops at 512 records or where it would pass the written records. A single record goes
  // through ReadRecord, which can also reach the buffer.
  for (size_t k = 0; k < children.size() && rc == kOk;) {
    size_t n = 1;
    while (k + n < children.size() && n < kRunRecords && children[k + n] == children[k] + n &&
           children[k] != 0 && uint64_t{children[k] + n} <= written_records_) {
      ++n;
    }
    if (n == 1 || uint64_t{children[k]} - 1 + n > written_records_) {
      rc = ReadRecord(children[k], &r);
      if (rc != kOk) break;
      if (!IsPhotoFailure(r)) out->push_back(r);
      ++k;
      continue;
    }
    run.resize(n * kRecordSize);
    size_t got = 0;
    rc = platform::ReadAt(record_file_, run.data(), run.size(), RecordOffset(children[k]), &got);
    if (rc == kOk && got != run.size()) rc = kErrReadFault;
    if (rc != kOk) break;
    for (size_t j = 0; j < n; ++j) {
      std::memcpy(&r, run.data() + j * kRecordSize, kRecordSize);
      if (!IsPhotoFailure(r)) out->push_back(r);
    }
    k += n;
  }
  // Only the records appended here are sorted; whatever the caller already held in out keeps its
  // order and place. On a read error, the records read so far are still sorted and kept.
  if (first == 0) {
    SortListing(out);
  } else {
    RecordList tail(out->begin() + static_cast<long>(first), out->end());
    SortListing(&tail);
    std::copy(tail.begin(), tail.end(), out->begin() + static_cast<long>(first));
  }
  return rc;
}

// Counts file records below key breadth-first; folders themselves are not counted.
int CFoundFileCatalog::CountUnder(uint64_t key, uint32_t* count) {
  *count = 0;
  if (!IsOpen()) return kOk;
  Flush();
  if (relations_.empty()) return kOk;
  if (key == 0) key = relations_.begin()->first;
  std::deque<uint64_t> queue{key};
  std::unordered_set<uint64_t> seen{key};
  FoundFileRecord r;
  while (!queue.empty()) {
    uint64_t k = queue.front();
    queue.pop_front();
    auto it = relations_.find(k);
    if (it == relations_.end()) continue;
    // A relation key holds the depth in its upper 32 bits and the folder's own id in its lower 32,
    // so a child folder's records sit under the key one level deeper. A read error returns with
    // the count reached so far.
    uint32_t depth = static_cast<uint32_t>(k >> 32);
    for (uint32_t child : it->second) {
      int rc = ReadRecord(child, &r);
      if (rc != kOk) return rc;
      if (r.IsDirectory) {
        uint64_t sub = RelationKey(depth + 1, r.OwnId);
        // A folder listed twice, or a chain that comes back, is counted once.
        if (seen.insert(sub).second) queue.push_back(sub);
      } else {
        *count += 1;
      }
    }
  }
  return kOk;
}

int CFoundFileCatalog::CollectByType(const std::string& type_list, RecordList* out) {
  collect_stopped_ = false;
  // Type lists are cut at 4096 characters.
  std::string types = type_list.substr(0, 4096);
  bool other = types.find(kOtherToken) != std::string::npos;
  // Returns 0 when no catalogue is open or the record file cannot be opened or sized. Otherwise it
  // returns 1, even after a stop; Collect turns this into codes.
  if (!IsOpen()) return 0;
  Flush();
  platform::Handle h;
  if (platform::OpenReadOnly(record_path_, &h) != kOk) return 0;
  uint64_t size = 0;
  if (platform::GetSize(h, &size) != kOk) {
    platform::Close(h);
    return 0;
  }
  // Once the record file reaches kOtherLimitBytes, the other-types choice is dropped.
  if (size >= kOtherLimitBytes) other = false;
  size_t first = out->size();
  // Whether a lower-cased extension is wanted, decided once per distinct extension.
  std::unordered_map<std::string, bool> decided;
  std::string lower;
  auto wanted = [&](const FoundFileRecord& r) {
    std::string_view ext = NameExtension(RecordName(r));
    // A name without an extension is taken only with the other-types choice. Any other name is
    // wanted when its extension is listed or, with that choice, when it is not among the known
    // extensions.
    if (ext.empty()) return other;
    lower.assign(ext);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto it = decided.find(lower);
    if (it == decided.end()) {
      bool want = ExtensionInList(lower, types) ||
                  (other && !ExtensionInList(lower, KnownExtensionText()));
      it = decided.emplace(lower, want).first;
    }
    if (!it->second) return false;
    // A picture whose content check failed is not offered.
    return r.ContentOk != 0 || !ExtensionInList(lower, kPhotoList);
  };
  // The record file is read through its own handle in buffer-sized chunks. A trailing partial
  // record is skipped, and a short or failed read ends the loop with what was found.
  std::vector<uint8_t> chunk(kRecordBufferBytes);
  uint64_t offset = 0;
  while (offset < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kRecordBufferBytes, size - offset));
    size_t have = 0;
    while (have < want) {
      size_t got = 0;
      if (platform::ReadAt(h, chunk.data() + have, want - have, offset + have, &got) != kOk ||
          got == 0) {
        break;
      }
      have += got;
    }
    if (have == 0) break;
    for (size_t i = 0; i + kRecordSize <= have; i += kRecordSize) {
      const auto* r = reinterpret_cast<const FoundFileRecord*>(chunk.data() + i);
      if (r->IsDirectory == 0 && wanted(*r)) out->push_back(*r);
    }
    offset += have;
    // Here offset is above 0 and size is at least offset, so the percent runs from 0 to 100
    // without dividing by zero. A nonzero answer stops the loop and keeps what was found.
    if (collect_fn_ && collect_fn_(collect_user_, static_cast<int>(offset * 100 / size), 0) != 0) {
      collect_stopped_ = true;
      break;
    }
    if (have < want) break;
  }
  platform::Close(h);
  // As in ListUnder, only the appended records are sorted.
  RecordList tail(out->begin() + static_cast<long>(first), out->end());
  SortListing(&tail);
  std::copy(tail.begin(), tail.end(), out->begin() + static_cast<long>(first));
  return 1;
}

int CFoundFileCatalog::Collect(const std::string& types, RecordList* out) {
  int opened = CollectByType(types, out);
  // A stop counts before the open result: cancelled first, then success or a read fault.
  if (collect_stopped_) return kCancelled;
  return opened == 1 ? kOk : kErrReadFault;
}

int CFoundFileCatalog::EnsureDirectoryIndex() {
  // Builds the own-id to record-number map over all written records once; after that, WriteBuffer
  // keeps it current.
  if (dir_index_complete_) return kOk;
  Flush();
  dir_record_by_own_id_.clear();
  std::vector<uint8_t> chunk(kRecordBufferBytes);
  for (uint64_t rec = 0; rec < written_records_;) {
    size_t n =
        static_cast<size_t>(std::min<uint64_t>(kRecordBufferRecords, written_records_ - rec));
    size_t got = 0;
    int rc = platform::ReadAt(record_file_, chunk.data(), n * kRecordSize, rec * kRecordSize, &got);
    if (rc != kOk) return rc;
    // A read of less than one record ends the pass, and the index counts as complete with what was
    // read.
    if (got < kRecordSize) break;
    IndexDirectories(chunk.data(), got / kRecordSize);
    rec += got / kRecordSize;
  }
  dir_index_complete_ = true;
  return kOk;
}

int CFoundFileCatalog::FindDirectoryRecord(uint32_t own_id, FoundFileRecord* out) {
  if (!IsOpen()) return kErrInvalidParameter;
  Flush();
  int rc = EnsureDirectoryIndex();
  if (rc != kOk) return rc;
  auto it = dir_record_by_own_id_.find(own_id);
  if (it == dir_record_by_own_id_.end()) return kErrInvalidParameter;
  return ReadRecord(it->second, out);
}

// Walks upward from record through parent_key_, collecting parent folders nearest first. It stops
// at the top key, at a record without a parent key, at a folder that is its own parent, or at a
// record seen before. A folder entry gives a parent's name without reading the record file;
// otherwise the folder record is looked up. If that lookup fails, the walk ends with
// kErrInvalidParameter and keeps the part walked.
int CFoundFileCatalog::BuildPathChain(const FoundFileRecord& record, RecordList* out) {
  if (relations_.empty()) return kOk;
  uint64_t top = relations_.begin()->first;
  std::unordered_set<uint32_t> visited{record.RecordNo};
  uint32_t current = record.RecordNo;
  for (;;) {
    if (current >= parent_key_.size() || parent_key_[current] == kNoKey) return kOk;
    uint64_t key = parent_key_[current];
    if (key == top) return kOk;
    uint32_t parent_id = static_cast<uint32_t>(key);
    FoundFileRecord parent{};
    auto d = dir_by_own_id_.find(parent_id);
    if (d != dir_by_own_id_.end()) {
      const DirInfoEntry& e = dirs_[d->second];
      // Only IsDirectory, OwnId, RecordNo and Name are filled from the folder entry.
      parent.IsDirectory = 1;
      parent.OwnId = e.own_id;
      parent.RecordNo = e.record_no;
      std::memcpy(parent.Name, dir_names_.data() + e.name_offset, e.name_length);
    } else if (FindDirectoryRecord(parent_id, &parent) != kOk) {
      return kErrInvalidParameter;
    }
    if (parent.RecordNo == current) return kOk;
    // Any loop in the chain, however long, ends here with the part walked so far.
    const uint32_t parent_no = parent.RecordNo;  // a packed field: copied, not referenced
    if (!visited.insert(parent_no).second) return kOk;
    out->push_back(parent);
    current = parent.RecordNo;
  }
}

// Example: the chain B, A, with B the nearest parent, gives "A/B/". The record's own name is not
// included, and errors from the walk are ignored in favour of the part walked. A record at the top
// gives an empty path.
std::string CFoundFileCatalog::FullPath(const FoundFileRecord& record) {
  RecordList chain;
  BuildPathChain(record, &chain);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += RecordName(*it);
    path += '/';
  }
  return path;
}

// Flushes pending writes, closes all three files and resets every piece of state, so the next
// OpenCatalogIn starts from nothing.
void CFoundFileCatalog::CloseCatalog() {
  if (IsOpen()) Flush();
  platform::Close(record_file_);
  platform::Close(relation_file_);
  platform::Close(dir_file_);
  record_file_ = relation_file_ = dir_file_ = platform::kInvalidHandle;
  buffer_.clear();
  buffer_.shrink_to_fit();
  used_ = 0;
  appended_ = 0;
  base_records_ = written_records_ = 0;
  relations_.clear();
  parent_key_.clear();
  relations_dirty_ = false;
  dirs_.clear();
  dir_names_.clear();
  dirs_written_ = 0;
  dir_by_own_id_.clear();
  dir_record_by_own_id_.clear();
  dir_index_complete_ = false;
  write_error_ = 0;
}

}  // namespace korvalin::core

// The catalogue of one engine's finds. Records go to a record file in the scan folder through a
// 200-record buffer; beside it, "<name>_Relation" files every record under its parent folder's
// key and "<name>_DirInfo" lists the folders by id and name. Browsing, collecting, copy-out and
// preview read the records back from these files, so a scan of millions of files needs little
// memory.
//
// "_Relation": for each key in ascending order, " | KEY - [N,N,N]" (decimal, no line breaks).
// "_DirInfo": 268-byte entries: OwnId u32 at 0, RecordNo u32 at 4, name (260 bytes, NUL-
// terminated) at 8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file_recovery_parse.h"
#include "core/found_file_record.h"
#include "platform/platform.h"

namespace korvalin::core {

inline constexpr size_t kRecordBufferRecords = 200;
inline constexpr size_t kRecordBufferBytes = kRecordBufferRecords * kRecordSize;  // 69200
inline constexpr size_t kDirInfoSize = 268;
// Past this record-file size, ".other" no longer asks for every unlisted file.
inline constexpr uint64_t kOtherLimitBytes = 0x8000000;

// One "_DirInfo" entry as held in memory: the name lives in a shared text arena, so that a
// hundred thousand folders do not cost 268 bytes each.
struct DirInfoEntry {
  uint32_t own_id = 0;
  uint32_t record_no = 0;
  uint32_t name_offset = 0;
  uint16_t name_length = 0;
};

class CFoundFileCatalog {
 public:
  CFoundFileCatalog() = default;
  ~CFoundFileCatalog();
  CFoundFileCatalog(const CFoundFileCatalog&) = delete;
  CFoundFileCatalog& operator=(const CFoundFileCatalog&) = delete;

  // Opens or creates the three files in the scan-log store's current scan folder (created
  // with its parents when missing) and loads an existing relation map and folder list.
  int OpenCatalog(const std::string& name);
  // The same in an explicit folder.
  int OpenCatalogIn(const std::filesystem::path& folder, const std::string& name);
  bool IsOpen() const { return record_file_ != platform::kInvalidHandle; }

  // The next free record slot, already zeroed, with RecordNo set. The pointer stays valid until
  // the next NewRecord or Flush; the caller fills the slot in place. Null when the catalogue is
  // not open.
  FoundFileRecord* NewRecord();
  // Files the child under `key`; with a name (folders), also appends a folder-list entry.
  void AddChild(uint64_t key, uint32_t record_no, uint32_t own_id, const char* name);
  // Writes buffered records and whatever changed in the side files. A catalogue with nothing
  // new writes nothing. Returns the first write error met since opening (a failed write never
  // goes unreported).
  int Flush();

  // Records filed under `key` (0: the smallest key), sorted files first then folders, by name
  // without regard to case. Photo files whose content check failed are left out.
  int ListUnder(uint64_t key, RecordList* out);
  // Files anywhere below `key`, all levels.
  int CountUnder(uint64_t key, uint32_t* count);
  // File records of the listed categories ("*.jpg|*.png|...", ".other" for unlisted
  // extensions), sorted as ListUnder. Returns 1 when the record file could be read (also when
  // the callback stopped the reading), 0 when it could not.
  int CollectByType(const std::string& types, RecordList* out);
  void SetCollectCallback(CollectProgressFn fn, void* user) {
    collect_fn_ = fn;
    collect_user_ = user;
  }
  // CollectByType as the engines answer it: 0, kCancelled when the collect callback stopped
  // the reading (what was gathered until then stays in `out`), 30 when the record file could
  // not be read.
  int Collect(const std::string& types, RecordList* out);
  // The record's ancestors, nearest first. Stops at the top level, at a folder that cannot be
  // found (87) and at any loop in the chain.
  int BuildPathChain(const FoundFileRecord& record, RecordList* out);
  // The record's folder path: ancestor names, top first, each followed by "/".
  std::string FullPath(const FoundFileRecord& record);
  // The folder record with that OwnId (the first one written); 87 when there is none.
  int FindDirectoryRecord(uint32_t own_id, FoundFileRecord* out);
  int ReadRecord(uint32_t record_no, FoundFileRecord* out);
  // Sets the `Reserved10` field of record `record_no` (1-based), written already or not; for a
  // finding about a file that comes in after its record was made.
  int SetReserved10(uint32_t record_no, uint32_t value);

  // Records appended since the catalogue was opened.
  uint32_t GetRecordCount() const { return appended_; }
  // Records in the record file (including those of an earlier session) plus buffered ones.
  uint64_t TotalRecords() const { return base_records_ + appended_; }
  void CloseCatalog();

  const std::filesystem::path& record_path() const { return record_path_; }
  const std::string& name() const { return name_; }
  size_t relation_key_count() const { return relations_.size(); }

 private:
  int WriteBuffer();
  int RewriteRelations();
  int AppendDirInfo();
  void AddDirInfo(uint32_t own_id, uint32_t record_no, const char* name, size_t max_length);
  void IndexDirectories(const uint8_t* records, size_t count);
  int EnsureDirectoryIndex();

  std::string name_;
  std::filesystem::path record_path_;
  platform::Handle record_file_ = platform::kInvalidHandle;
  platform::Handle relation_file_ = platform::kInvalidHandle;
  platform::Handle dir_file_ = platform::kInvalidHandle;

  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint32_t appended_ = 0;
  uint64_t base_records_ = 0;  // whole records in the file when it was opened
  uint64_t written_records_ = 0;

  std::map<uint64_t, std::vector<uint32_t>> relations_;
  // The smallest key each record is filed under, by RecordNo (UINT64_MAX: none).
  std::vector<uint64_t> parent_key_;
  bool relations_dirty_ = false;
  std::vector<DirInfoEntry> dirs_;
  std::string dir_names_;
  size_t dirs_written_ = 0;
  std::unordered_map<uint32_t, size_t> dir_by_own_id_;  // first entry wins
  // OwnId → RecordNo of the first folder record in the file.
  std::unordered_map<uint32_t, uint32_t> dir_record_by_own_id_;
  bool dir_index_complete_ = false;

  int write_error_ = 0;
  CollectProgressFn collect_fn_ = nullptr;
  void* collect_user_ = nullptr;
  bool collect_stopped_ = false;
};

}  // namespace korvalin::core

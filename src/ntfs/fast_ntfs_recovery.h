// The quick NTFS engine: finds deleted files on a volume whose MFT is intact. It reads the MFT
// in chunks of 1024 records, reports every record that is a deleted file with a name, rebuilds
// the folder chain of each from the parent references, and then reports the folders of those
// chains and every deleted folder with a name, empty or not. A parent whose slot no longer
// holds the folder the reference meant (another file, or another folder since the slot was
// freed and reused, as the sequence numbers tell) becomes "LostFolder<N>" at the top level.
// Found files are read back from their MFT record: resident bytes, or the clusters of their run
// list (sparse runs as zeros).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/catalogue_engine.h"
#include "disk/sector_device.h"
#include "ntfs/file_name.h"
#include "ntfs/volume.h"
#include "platform/error_codes.h"

namespace korvalin::ntfs {

// Deepest folder chain a walk follows; a longer chain is cut there (damaged or crafted
// parent references).
inline constexpr uint32_t kMaxFolderDepth = 4096;

// The catalogue slots (listing, counts, paths, collect, copy-out, preview) are those of
// core::CCatalogueEngine; the root folder is MFT record 5.
class CFastNtfsRecovery : public core::CCatalogueEngine {
 public:
  CFastNtfsRecovery();

  int OpenImage(const std::filesystem::path& image, uint16_t drive) override;
  int OpenDisk(int disk, uint64_t start, uint64_t count, uint16_t drive) override;
  int OpenRange(const std::filesystem::path& device, uint64_t start, uint64_t count,
                uint16_t drive) override;
  // With a saved catalogue's name (not empty): reopens it without reading the volume. A scan
  // of a volume that could not be opened fails with the open's error and makes no catalogue.
  int Scan(const std::string* saved_name) override;
  int GetNextFreeRun(uint64_t* position, uint64_t* length) override;
  int LoadVolumeBitmap() override;

  const NtfsVolume& volume() const { return volume_; }

 protected:
  // A found file's data as its MFT record describes it now: resident bytes, or the clusters of
  // its run list. 87 when the slot holds a file in use or no data can be located there.
  int OpenData(const core::FoundFileRecord& record,
               std::unique_ptr<core::FileDataSource>* out) override;
  uint32_t RootFolderId() const override { return kMftRecordRoot; }

 private:
  // What a folder walk needs to know of one parent record.
  struct ParentInfo {
    bool is_folder = false;  // a base "FILE" record with the folder flag and a name
    bool in_use = false;
    uint16_t sequence = 0;  // the slot's sequence number now
    uint32_t parent = 0;
    uint16_t parent_sequence = 0;
  };

  void HandleDeletedRecord(uint8_t* record, uint32_t number);
  void HandleFolder(uint32_t number);
  // A folder record of this engine, filled as far as every folder record goes; null when the
  // catalogue takes no more.
  core::FoundFileRecord* NewFolderRecord(uint32_t number, uint32_t cluster_size);
  // The lost folder `id` that stands for MFT slot `slot`.
  void AppendLostFolder(uint32_t id, uint32_t slot);
  // Handles the `n` records from record `first` held in `chunk`.
  void HandleChunk(uint8_t* chunk, uint64_t first, uint32_t n);
  // Walks the parent chain from the reference (`parent`, `sequence`): adds every folder met to
  // the folder list, sets `*parent_id` to the folder id the reference resolves to, and returns
  // the number of folders walked before the root or a folder already met on this walk, at most
  // kMaxFolderDepth. A lost folder ends the walk: it hangs under the root.
  uint32_t WalkParents(uint32_t parent, uint16_t sequence, uint32_t* parent_id);
  // The folder id a parent reference stands for: the record number when the slot still holds
  // the folder the reference was made to, else the id of that slot's lost folder.
  uint32_t FolderIdFor(uint32_t number, uint16_t sequence);
  uint32_t LostFolderId(uint32_t slot);
  const ParentInfo& InfoOf(uint32_t number);
  void AddFolder(uint32_t number);

  disk::SectorDevice device_;
  NtfsVolume volume_;
  bool open_ = false;
  int open_error_ = kErrInvalidHandle;  // what the last open answered when it failed
  uint16_t drive_ = 0;

  std::vector<uint32_t> folders_;  // folder records met on parent walks, in order
  std::unordered_set<uint32_t> folder_set_;
  std::unordered_map<uint32_t, ParentInfo> parent_cache_;
  // Lost folders: one per slot that references no longer find their folder in. Its id is the
  // slot number, unless the slot holds another folder now, which is listed under that number:
  // then it is a number past the MFT's last record, so that the two never share an id.
  std::unordered_map<uint32_t, uint32_t> lost_id_by_slot_;
  std::unordered_map<uint32_t, uint32_t> lost_slot_by_id_;
  uint64_t next_lost_id_ = 0;
  std::vector<uint8_t> record_;  // scratch for single-record reads

  std::vector<uint8_t> bitmap_;  // one bit per cluster, 1 = allocated
};

// The name a found file is reported under: of several $FILE_NAME attributes, the first that is
// not a short DOS-only alias, else the first.
bool PreferredFileName(const uint8_t* record, size_t size, FileName* out);
// The name a base record (repaired, of the volume's record size) is reported under, looked up
// in its extension records when it has none of its own (a file or folder with many attributes
// keeps its names there); for a deleted record, a name just removed from an extension record
// counts too.
bool ReportedFileName(NtfsVolume& volume, const uint8_t* record, FileName* out);

}  // namespace korvalin::ntfs

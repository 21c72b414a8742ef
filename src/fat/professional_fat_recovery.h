// CProfessionalFatRecovery: FAT folder trees back after a format of a card or stick, or when the
// boot sector is gone. The combined deep engine reads the partition sector by sector and hands
// this engine every sector that looks like FAT directory entries (those that open a folder with
// its "." and ".." entries apart) and every FAT boot sector; during the scan the engine only
// notes where they lie (a list saved beside its catalogue at every checkpoint). When the scan
// ends it rebuilds the old trees and writes its whole catalogue in one go:
// - Where clusters lie (sectors per cluster and the first sector of cluster 2) comes from the
//   boot sector of the partition or an old one met on the way, and from the "." entries of the
//   folders: two of them, naming clusters a and b at sectors s and t, give (s - t) / (a - b)
//   sectors per cluster; a layout is kept when several folders agree with it.
// - A folder is its first cluster, the one its "." sector opens, and the clusters the disk
//   proves it went on in: its chain in the old FAT where that survived; else a cluster whose
//   subfolders' ".." entries name it, one that goes on with a long name its last sector cut,
//   or one only it could have grown into (the rule is stated in folder_evidence.cpp). A cluster
//   nothing proves to be a folder's becomes "LostFolder<cluster>": a file shown in a wrong
//   folder misleads more than one shown in a LostFolder.
// - Folders are named by the entries of their parents; a folder whose parent's entries are
//   gone (the new root of a format overwrote the old one) is "LostFolder<cluster>", in its
//   parent (the top, for a folder that was at the root). Every file entry is reported, live or
//   deleted.
// Files are read back as runs of consecutive clusters from their first cluster: the old FAT is
// gone after a format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/met_scan_engine.h"
#include "disk/sector_device.h"
#include "fat/folder_rebuild.h"
#include "platform/error_codes.h"

namespace korvalin::fat {

class CProfessionalFatRecovery : public core::CMetScanEngine {
 public:
  CProfessionalFatRecovery();

  // Starts a scan: with an empty name a new catalogue and an empty list of met sectors; with a
  // saved catalogue's name, that catalogue and the sectors its scan had met.
  int BeginDeepScan(const std::string& saved_name);
  // The sector scan met a directory sector (`dot_pair`: one that opens a folder with its "."
  // and ".." entries).
  void NoteDirectorySector(const uint8_t* sector, uint64_t lba, bool dot_pair);
  // The sector scan met a FAT boot sector.
  void NoteBootSector(uint64_t lba);
  // Rebuilds the folders and files from every sector met and writes them as the catalogue,
  // replacing what it held. 0, or the catalogue's write error.
  int FinishDeepScan();

 protected:
  int OpenData(const core::FoundFileRecord& record,
               std::unique_ptr<core::FileDataSource>* out) override;
  uint32_t RootFolderId() const override { return 0; }
};

}  // namespace korvalin::fat

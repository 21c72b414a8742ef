// The folder trees of FAT volumes rebuilt from the directory sectors a sector scan met, after a
// format or with the boot sector gone (CProfessionalFatRecovery states what is found and how).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/found_file_catalog.h"
#include "core/met_sector_log.h"
#include "disk/sector_device.h"

namespace korvalin::fat {

// The kinds of sectors the scan notes (core::MetSector::kind): one that opens a folder with its
// "." and ".." entries (`number`: the cluster its "." names), any other directory sector, a
// FAT boot sector.
inline constexpr uint16_t kMetDot = 1;
inline constexpr uint16_t kMetDirectory = 2;
inline constexpr uint16_t kMetBoot = 3;

// `Reserved10` of the rebuilt file records: the file's clusters are read along the old FAT (it
// survived, and its chain for the file is whole and leaves the row, or the file was deleted and
// its clusters are the free ones from its first).
inline constexpr uint32_t kAlongOldFat = 1;
// Read as a row of clusters from its first, the file would run into another file's or folder's
// first cluster, so it was not written in a row, and with no old FAT left to follow, what is
// copied may not be the file whole.
inline constexpr uint32_t kMaybeIncomplete = 2;

// `Reserved10` of the rebuilt folder records: the evidence that joined later clusters to the
// folder (see the rule in folder_evidence.cpp), so that a join can be traced.
inline constexpr uint32_t kJoinedByOldFat = 4;          // its chain in the surviving FAT
inline constexpr uint32_t kJoinedBySubfolders = 8;      // the ".." entries of subfolders listed
inline constexpr uint32_t kJoinedByLongName = 16;       // a long name cut at a cluster's end
inline constexpr uint32_t kJoinedAsOnlyOpen = 32;       // the only folder that could have grown
inline constexpr uint32_t kJoinedInARow = 64;           // written in a row with the folder's files
inline constexpr uint32_t kJoinedByNumberedName = 128;  // the file names number on from its last

// The names of the evidence in `reserved10`, in the order above ("old FAT", "subfolders",
// "long name", "only open folder", "written in a row", "numbered names").
std::vector<std::string> JoinEvidence(uint32_t reserved10);

// Rebuilds the folders and files of every FAT layout the sectors `met` show on the range of
// `device` from `range_start`, and adds them to `catalog` (records of drive `drive`).
void RebuildFolders(disk::SectorDevice& device, uint64_t range_start, uint16_t drive,
                    core::CFoundFileCatalog& catalog, std::vector<core::MetSector> met);

}  // namespace korvalin::fat

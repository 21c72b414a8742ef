// The run list ("mapping pairs") of a non-resident attribute: where its clusters lie.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/mft_record.h"

namespace korvalin::ntfs {

// One run of clusters. A sparse run has no clusters on the disk and reads as zeros.
struct DataRun {
  uint64_t lcn = 0;     // first logical cluster of the volume (0 for a sparse run)
  uint64_t length = 0;  // clusters
  bool sparse = false;
};

// Appends the runs of a non-resident attribute. Decoding stays inside the attribute: it ends at
// a zero header byte, at a field size above 8, at a field that would run past the attribute's
// length, at a zero-length run and at a run whose cluster number turns negative. Returns the
// number of runs appended.
size_t DecodeRunList(const AttributeView& attribute, std::vector<DataRun>* runs);

// Clusters covered by `runs`; UINT64_MAX when the sum does not fit.
uint64_t TotalClusters(const std::vector<DataRun>& runs);

}  // namespace korvalin::ntfs

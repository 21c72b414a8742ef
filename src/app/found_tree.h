// The found folder tree of an engine, walked through ListChildren from the top: each entry with
// its folder path ("A/B/", "" at the top) and its level (1 at the top).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_recovery_parse.h"

namespace korvalin::app {

struct FoundEntry {
  core::FoundFileRecord record;
  std::string folder;  // "/"-separated path of the folder holding it, "" at the top
  uint32_t level = 1;  // 1 for the top level
  std::string Path() const;  // folder + name, and "/" after a folder's name
};

// Depth first, in the engine's order (files, then folders, by name), each folder followed by
// its contents. A folder met again through a loop is not entered twice; the walk ends at 4096
// levels.
int WalkFoundTree(core::IFileRecoveryParse& engine, std::vector<FoundEntry>* out);

}  // namespace korvalin::app

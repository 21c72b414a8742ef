// The found folder tree of an engine, walked through ListChildren from the top: each entry with
// its folder path ("A/B/", "" at the top) and its level (1 at the top).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/file_recovery_parse.h"

namespace korvalin::app {

struct FoundEntry {
  core::FoundFileRecord record;
  std::string folder;  // "/"-separated path of the folder holding it, "" at the top
  uint32_t level = 1;  // 1 for the top level
  std::string Path() const;  // folder + name, and "/" after a folder's name
};

// Hands every entry to `visit`, depth first, in the engine's order (files, then folders, by
// name), each folder followed by its contents. Only the folders on the way down are held, so
// that a listing of millions of entries takes no more memory than its largest folder. A folder
// met again through a loop is not entered twice; the walk ends at 4096 levels. The top level's
// listing error, kCancelled when `visit` returned false, else 0.
int WalkFoundTree(core::IFileRecoveryParse& engine,
                  const std::function<bool(const FoundEntry&)>& visit);

}  // namespace korvalin::app

// Levels of the folders of a tree rebuilt from parent links found on a damaged disk, where a
// link may point in a loop or down a chain far deeper than any real one. Each folder's parent
// is asked for once and its level worked out once, so that a million files in deep folders
// cost a million steps; a loop, or a chain past the depth limit, is cut by hanging its last
// folder at the top, so that every folder stays reachable from the top.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace korvalin::core {

class FolderLevels {
 public:
  // `parent_of(id)`: the id of the folder holding folder `id` (`root` for one at the top).
  // `on_folder(id)` is called once for every folder met on the way up, the first time.
  FolderLevels(uint32_t root, uint32_t max_depth, std::function<uint32_t(uint32_t)> parent_of,
               std::function<void(uint32_t)> on_folder);

  // 0 for the root, 1 for a folder at the top, one more per folder above.
  uint32_t Level(uint32_t id);
  // The folder's parent as the tree keeps it (the root where a loop was cut).
  uint32_t Parent(uint32_t id);

 private:
  uint32_t root_;
  uint32_t max_depth_;
  std::function<uint32_t(uint32_t)> parent_of_;
  std::function<void(uint32_t)> on_folder_;
  std::unordered_map<uint32_t, uint32_t> parent_;
  std::unordered_map<uint32_t, uint32_t> level_;
};

}  // namespace korvalin::core

/*
 * Computes folder levels on demand: Parent caches each folder's parent from the callback, and
 * Level climbs through those parents, stores the level of every folder it passes and may repoint a
 * cached parent to the root to cut a chain.
 */
#include "core/folder_levels.h"

#include <unordered_set>
#include <vector>

namespace korvalin::core {

FolderLevels::FolderLevels(uint32_t root, uint32_t max_depth,
                           std::function<uint32_t(uint32_t)> parent_of,
                           std::function<void(uint32_t)> on_folder)
    : root_(root),
      max_depth_(max_depth == 0 ? 1 : max_depth),
      parent_of_(std::move(parent_of)),
      on_folder_(std::move(on_folder)) {}

uint32_t FolderLevels::Parent(uint32_t id) {
  auto it = parent_.find(id);
  if (it != parent_.end()) return it->second;
  uint32_t parent = id == root_ ? root_ : parent_of_(id);
  if (parent == id) parent = root_;
  parent_.emplace(id, parent);
  return parent;
}

uint32_t FolderLevels::Level(uint32_t id) {
  if (id == root_) return 0;
  if (auto known = level_.find(id); known != level_.end()) return known->second;
  std::vector<uint32_t> chain;
  std::unordered_set<uint32_t> on_chain;
  uint32_t level = 0;
  for (uint32_t at = id;;) {
    if (at == root_) break;
    if (auto known = level_.find(at); known != level_.end()) {
      level = known->second;
      break;
    }
    // A repeat or a full chain hangs the last folder at the root with level 1. With max_depth 2
    // and A under B under C, B gets level 1 and A level 2.
    if (!on_chain.insert(at).second || chain.size() >= max_depth_) {
      parent_[chain.back()] = root_;
      break;
    }
    chain.push_back(at);
    if (on_folder_) on_folder_(at);
    at = Parent(at);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) level_[*it] = ++level;
  return level_.at(id);
}

}  // namespace korvalin::core
